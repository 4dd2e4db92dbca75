/*
 * Sends options and summaries through their writing and reading halves and expects them back
 * unchanged. The other tests fix the edges: which texts count as numbers, which options are
 * refused, which lines are no summary, and how two summaries add up.
 */
#include "tests/load/app_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantu::load {
namespace {

// Reads the flags and values as the load app's command line does.
AppRunOptions ReadBack(const std::vector<std::string>& arguments) {
    AppRunOptions read;
    // Steps through pairs of flag and value; the i + 1 bound keeps a flag without a value from
    // being read past the end.
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        std::uint64_t number = 0;
        EXPECT_TRUE(ReadNumber(arguments[i + 1].c_str(), &number)) << arguments[i + 1];
        EXPECT_TRUE(ReadAppRunOption(arguments[i], number, &read)) << arguments[i];
    }
    return read;
}

// The driver writes the apps' command lines and the apps read them: a flag
// spelt apart in the two would leave every app at its default.
TEST(AppRunOptionsTest, WhatTheDriverWritesTheAppReadsBack) {
    AppRunOptions given;
    // Every value differs from its default, so a flag lost on the way shows up as the default
    // coming back.
    given.requests = 1234;
    given.seed = 99;
    given.window = 3;
    given.replyTimeout = std::chrono::milliseconds(777);
    given.grace = std::chrono::milliseconds(55);
    const AppRunOptions read = ReadBack(AppRunArguments(given));
    EXPECT_EQ(read.requests, given.requests);
    EXPECT_EQ(read.seed, given.seed);
    EXPECT_EQ(read.window, given.window);
    EXPECT_EQ(read.replyTimeout, given.replyTimeout);
    EXPECT_EQ(read.grace, given.grace);
}

TEST(AppRunOptionsTest, RefusesAWindowOfNoneAndFlagsOfOthers) {
    AppRunOptions options;
    EXPECT_FALSE(ReadAppRunOption("--window", 0, &options));
    // A refused number must leave the option at its earlier value.
    EXPECT_EQ(options.window, AppRunOptions().window);
    EXPECT_FALSE(ReadAppRunOption("--apps", 4, &options));
    EXPECT_TRUE(ReadAppRunOption("--window", 1, &options));
    EXPECT_EQ(options.window, 1u);
}

TEST(AppRunOptionsTest, ANumberIsTheWholeTextInDecimalWithoutASign) {
    // 18446744073709551615 is the largest 64-bit number and must still be read.
    const struct {
        const char* text;
        bool read;
        std::uint64_t value;
    } cases[] = {{"0", true, 0},       {"18446744073709551615", true, UINT64_MAX},
                 {"12", true, 12},     {"", false, 0},
                 {"-1", false, 0},     {"12ms", false, 0},
                 {" ", false, 0},      {"0x10", false, 0}};
    for (const auto& c : cases) {
        // 7 is none of the expected values, so finding it afterwards proves that a failed read
        // left the target alone.
        std::uint64_t value = 7;
        EXPECT_EQ(ReadNumber(c.text, &value), c.read) << '"' << c.text << '"';
        EXPECT_EQ(value, c.read ? c.value : 7u) << '"' << c.text << '"';
    }
}


// Compares member by member, so that a failure names the figure that differs.
void ExpectSame(const AppSummary& got, const AppSummary& want) {
    EXPECT_EQ(got.sent, want.sent);
    EXPECT_EQ(got.expecting, want.expecting);
    EXPECT_EQ(got.replies, want.replies);
    EXPECT_EQ(got.refused, want.refused);
    EXPECT_EQ(got.faults, want.faults);
}

// Each figure apart from the others, so that two swapped in the line or in
// the sum show.
constexpr AppSummary kOne{100, 80, 79, 2, 1};
constexpr AppSummary kOther{1000, 900, 900, 3, 0};

TEST(AppSummaryTest, TheDriverReadsTheLineTheAppWrites) {
    const std::optional<AppSummary> read = AppSummary::Parse(kOne.Line());
    ASSERT_TRUE(read.has_value()) << kOne.Line();
    ExpectSame(*read, kOne);
}

TEST(AppSummaryTest, AnotherLineIsNoSummary) {
    // Lacks the faults figure, so the scan converts four numbers instead of five.
    EXPECT_FALSE(AppSummary::Parse("requests sent=1 expecting=1 replies=1 refused=0").has_value());
    EXPECT_FALSE(AppSummary::Parse("progress 100").has_value());
    EXPECT_FALSE(AppSummary::Parse("").has_value());
}

TEST(AppSummaryTest, AddsEachFigureToItsOwn) {
    AppSummary total = kOne;
    total += kOther;
    // For example, sent is 100 + 1000 = 1100 and replies 79 + 900 = 979.
    ExpectSame(total, AppSummary{1100, 980, 979, 5, 1});
}

}  // namespace
}  // namespace vantu::load
