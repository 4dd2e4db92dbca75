/*
 * Checks the histogram through its public calls: quantiles against values known exactly, and the
 * way from recording through text and back into one sum. The second test also feeds Parse texts it
 * must turn down.
 */
#include "tests/load/latency_histogram.h"

#include <gtest/gtest.h>

namespace vantu::load {
namespace {

// One sample for each value from 1 to 100000 makes the exact q-quantile q * 100000. The entry for
// 50 lies in the exact buckets; the others may exceed the true value by one bucket width, at most
// 1/32, hence 1.032.
TEST(LatencyHistogramTest, QuantilesAreTheBucketBoundsWithinThreePercent) {
    LatencyHistogram histogram;
    for (std::uint64_t micros = 1; micros <= 100000; ++micros) {
        histogram.Record(micros);
    }
    for (const auto& [q, exact] : std::vector<std::pair<double, double>>{
             {0.5, 50000}, {0.99, 99000}, {0.999, 99900}, {0.0005, 50}, {1.0, 100000}}) {
        const auto got = static_cast<double>(histogram.Quantile(q));
        EXPECT_GE(got, exact) << q;
        EXPECT_LE(got, exact * 1.032) << q;
    }
    LatencyHistogram empty;
    EXPECT_EQ(empty.Quantile(0.5), 0u);
}

TEST(LatencyHistogramTest, AppsHistogramsAddUpAfterPrintingAndReading) {
    LatencyHistogram fast;
    LatencyHistogram slow;
    for (int i = 0; i < 990; ++i) {
        fast.Record(100);
    }
    for (int i = 0; i < 10; ++i) {
        slow.Record(1000000);
    }
    const std::optional<LatencyHistogram> readFast = LatencyHistogram::Parse(fast.Serialize());
    const std::optional<LatencyHistogram> readSlow = LatencyHistogram::Parse(slow.Serialize());
    ASSERT_TRUE(readFast && readSlow);
    LatencyHistogram all = *readFast;
    all.Add(*readSlow);
    EXPECT_EQ(all.count(), 1000u);
    // 100 shares its bucket with 101, so the result is 101. The rank for 0.999 is 999, past the
    // 990 fast samples, and lands among the slow ones.
    EXPECT_LE(all.Quantile(0.99), 103u);  // 990 of 1000 are fast
    EXPECT_GE(all.Quantile(0.999), 1000000u);
    for (const char* text : {"x", "1", "1:", "1:0", "1:2:3", ":5"}) {
        EXPECT_FALSE(LatencyHistogram::Parse(text)) << text;
    }
    // An empty text is a valid histogram without samples, not a parse error.
    EXPECT_EQ(LatencyHistogram::Parse("")->count(), 0u);
}

}  // namespace
}  // namespace vantu::load
