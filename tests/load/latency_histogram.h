// Reply latencies as a histogram that apps can print and the driver can add
// up: percentiles over all apps cannot be made from each app's percentiles.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::load {

// Buckets of microseconds: exact below 64 µs, then 32 buckets per power of
// two, so a percentile is off by at most about 3 %.
//
// Threading: one thread at a time.
class LatencyHistogram {
public:
    void Record(std::uint64_t micros);
    void Add(const LatencyHistogram& other);

    [[nodiscard]] std::uint64_t count() const noexcept { return m_count; }
    // The upper bound of the bucket that holds the q-th quantile (0 < q <= 1),
    // in microseconds; 0 when nothing was recorded.
    [[nodiscard]] std::uint64_t Quantile(double q) const;

    // "bucket:count bucket:count ..."; Parse reads it back, nullopt when it
    // is not such a text.
    [[nodiscard]] std::string Serialize() const;
    [[nodiscard]] static std::optional<LatencyHistogram> Parse(std::string_view text);

private:
    [[nodiscard]] static std::uint32_t BucketOf(std::uint64_t micros);
    [[nodiscard]] static std::uint64_t UpperBound(std::uint32_t bucket);

    std::map<std::uint32_t, std::uint64_t> m_buckets;
    std::uint64_t m_count = 0;
};

}  // namespace vantu::load
