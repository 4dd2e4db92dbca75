/*
 * Sorts microsecond values into numbered buckets and answers quantiles by walking the counts in
 * bucket order. BucketOf and UpperBound mirror each other, the bound being the largest value that
 * maps to the bucket, so they must change together with the constants. Record, Add and Parse each
 * keep m_count equal to the sum of the bucket counts, which Quantile relies on. Serialize and
 * Parse carry the filled buckets between processes as text.
 */
#include "tests/load/latency_histogram.h"

#include <cmath>
#include <cstdlib>

namespace vantu::load {
namespace {

constexpr std::uint32_t kExactBelow = 64;  // 2^kExactBits
constexpr std::uint32_t kExactBits = 6;
constexpr std::uint32_t kSubBucketBits = 5;  // 32 per power of two
constexpr std::uint32_t kSubBuckets = 1u << kSubBucketBits;

// The position of the highest set bit: 6 for 64 to 127. Both 0 and 1 give 0, but BucketOf passes
// only values from 64 up.
std::uint32_t HighestBit(std::uint64_t value) {
    std::uint32_t bit = 0;
    while (value >>= 1) {
        ++bit;
    }
    return bit;
}

}  // namespace

std::uint32_t LatencyHistogram::BucketOf(std::uint64_t micros) {
    if (micros < kExactBelow) {
        return static_cast<std::uint32_t>(micros);
    }
    const std::uint32_t power = HighestBit(micros);  // >= kExactBits
    // The five bits below the highest one pick the sub-bucket. For 100, power is 6, 100 >> 1 is
    // 50, and 50 & 31 is 18, so the bucket is 64 + 0 + 18 = 82.
    const std::uint64_t sub = (micros >> (power - kSubBucketBits)) & (kSubBuckets - 1);
    return kExactBelow + (power - kExactBits) * kSubBuckets + static_cast<std::uint32_t>(sub);
}

std::uint64_t LatencyHistogram::UpperBound(std::uint32_t bucket) {
    if (bucket < kExactBelow) {
        return bucket;
    }
    // Undoes BucketOf: bucket 82 gives power 6, sub 18 and step 2, so the bound is 64 + 19 * 2 - 1
    // = 101, and 100 and 101 share the bucket. In the topmost bucket the sum wraps to 0 and the -1
    // yields the largest 64-bit value.
    const std::uint32_t power = (bucket - kExactBelow) / kSubBuckets + kExactBits;
    const std::uint64_t sub = (bucket - kExactBelow) % kSubBuckets;
    const std::uint64_t step = std::uint64_t{1} << (power - kSubBucketBits);
    return (std::uint64_t{1} << power) + (sub + 1) * step - 1;
}

void LatencyHistogram::Record(std::uint64_t micros) {
    ++m_buckets[BucketOf(micros)];
    ++m_count;
}

void LatencyHistogram::Add(const LatencyHistogram& other) {
    for (const auto& [bucket, count] : other.m_buckets) {
        m_buckets[bucket] += count;
    }
    m_count += other.m_count;
}

std::uint64_t LatencyHistogram::Quantile(double q) const {
    if (m_count == 0) {
        return 0;
    }
    // The smallest value with at least q of all samples at or below it.
    const auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(m_count)));
    // With 3 samples and q = 0.5 the rank is ceil(1.5) = 2, so the walk stops at the bucket
    // holding the second smallest sample. It needs the ascending order of std::map.
    std::uint64_t seen = 0;
    for (const auto& [bucket, count] : m_buckets) {
        seen += count;
        if (seen >= rank) {
            return UpperBound(bucket);
        }
    }
    // Reached only when the rank exceeds the count, as for q above 1; the largest filled bucket
    // then answers.
    return UpperBound(m_buckets.rbegin()->first);
}

std::string LatencyHistogram::Serialize() const {
    std::string text;
    for (const auto& [bucket, count] : m_buckets) {
        text += (text.empty() ? "" : " ") + std::to_string(bucket) + ":" + std::to_string(count);
    }
    return text;
}

std::optional<LatencyHistogram> LatencyHistogram::Parse(std::string_view text) {
    LatencyHistogram histogram;
    std::size_t position = 0;
    while (position < text.size()) {
        // Without another blank, find gives npos and the pair runs to the end of the text;
        // position then passes the end and the loop stops.
        const std::size_t end = std::min(text.find(' ', position), text.size());
        const std::string pair(text.substr(position, end - position));
        char* colon = nullptr;
        const unsigned long bucket = std::strtoul(pair.c_str(), &colon, 10);
        if (colon == pair.c_str() || *colon != ':') {
            return std::nullopt;
        }
        char* last = nullptr;
        const unsigned long long count = std::strtoull(colon + 1, &last, 10);
        // Serialize never writes a zero count, so one marks a foreign text. In "1:2:3" the count
        // stops at the second colon, which is not the end of the pair.
        if (last == colon + 1 || *last != '\0' || count == 0) {
            return std::nullopt;
        }
        histogram.m_buckets[static_cast<std::uint32_t>(bucket)] += count;
        histogram.m_count += count;
        position = end + 1;
    }
    return histogram;
}

}  // namespace vantu::load
