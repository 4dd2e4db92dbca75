/*
 * Plays short scripts of sends and replies against a fresh ReplyLedger and compares the counts it
 * ends with to those written beside each script. One parameterised test body serves all scripts,
 * and the suite derives each test's name from the scenario's sentence. A separate test lets a
 * second thread deliver a reply while the main thread waits for room. The order of calls inside a
 * script matters, because a reply settles every request sent before its own.
 */
#include "tests/load/reply_ledger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <thread>

namespace vantu::load {
namespace {

using std::chrono::milliseconds;

// Long enough never to run out on a loaded machine; only the scenarios that
// leave a reply missing wait for it.
constexpr milliseconds kLongTimeout{30000};
// The one scenario that uses this needs the timeout to expire, so its length is what that test
// costs.
constexpr milliseconds kShortTimeout{50};

struct LedgerCase {
    const char* name;
    std::function<void(ReplyLedger&)> play;
    LedgerCounts expected;
};

// "a missing NUL is wrong bytes" names its test AMissingNULIsWrongBytes.
std::string TestName(const char* sentence) {
    // Keeps letters and digits only, since GoogleTest rejects most other characters in a parameter
    // name. Names must also be unique, so two sentences that differ only in spaces or punctuation
    // would clash.
    std::string name;
    bool wordStarts = true;
    for (const char* c = sentence; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
            wordStarts = true;
            continue;
        }
        // Only a word's first character changes, so NUL stays in capitals. The casts to unsigned
        // char are needed because the ctype functions are undefined for negative values.
        name += wordStarts ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        wordStarts = false;
    }
    return name;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LedgerCase. Without it a failure would show the struct's raw bytes.
void PrintTo(const LedgerCase& scenario, std::ostream* os) { *os << scenario.name; }

class ReplyLedgerCases : public testing::TestWithParam<LedgerCase> {};

TEST_P(ReplyLedgerCases, CountsEachFaultOnce) {
    ReplyLedger ledger;
    GetParam().play(ledger);
    const LedgerCounts counts = ledger.Counts();
    const LedgerCounts& want = GetParam().expected;
    EXPECT_EQ(counts.sent, want.sent);
    EXPECT_EQ(counts.replies, want.replies);
    EXPECT_EQ(counts.wrongBytes, want.wrongBytes);
    EXPECT_EQ(counts.duplicates, want.duplicates);
    EXPECT_EQ(counts.unwanted, want.unwanted);
    EXPECT_EQ(counts.strays, want.strays);
    EXPECT_EQ(counts.missing, want.missing);
    // Holds because no scenario causes more than one fault; Faults() lists only the first few of a
    // longer run.
    EXPECT_EQ(ledger.Faults().size(), counts.Faults());
}

// Takes the numbers in the order in which the test compares them.
LedgerCounts Counts(std::uint64_t sent, std::uint64_t replies, std::uint64_t wrong, std::uint64_t twice,
                    std::uint64_t unwanted, std::uint64_t strays, std::uint64_t missing) {
    LedgerCounts counts;
    counts.sent = sent;
    counts.replies = replies;
    counts.wrongBytes = wrong;
    counts.duplicates = twice;
    counts.unwanted = unwanted;
    counts.strays = strays;
    counts.missing = missing;
    return counts;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ReplyLedgerCases,
    testing::Values(
        LedgerCase{"every reply right",
                   [](ReplyLedger& l) {
                       // The length is given because a plain literal would end at the NUL, which
                       // is part of the expected bytes.
                       l.Sent(1, "a", std::string("x\0", 2));
                       l.Sent(2, "silent", std::nullopt);
                       l.Sent(3, "b", std::string("y"));
                       l.Received(1, std::string("x\0", 2));
                       l.Received(3, "y");
                       // The reply to 3 has already settled the silent request 2, so this returns
                       // without waiting.
                       l.Settle(kLongTimeout);
                   },
                   Counts(3, 2, 0, 0, 0, 0, 0)},
        LedgerCase{"a missing NUL is wrong bytes",
                   [](ReplyLedger& l) {
                       l.Sent(1, "a", std::string("x\0", 2));
                       l.Received(1, "x");
                   },
                   Counts(1, 1, 1, 0, 0, 0, 0)},
        LedgerCase{"a second reply is a duplicate",
                   [](ReplyLedger& l) {
                       l.Sent(1, "a", std::string("x"));
                       l.Received(1, "x");
                       l.Received(1, "x");
                   },
                   Counts(1, 2, 0, 1, 0, 0, 0)},
        LedgerCase{"a reply to a silent request, even after a later one settled it",
                   [](ReplyLedger& l) {
                       l.Sent(1, "silent", std::nullopt);
                       l.Sent(2, "b", std::string("y"));
                       l.Received(2, "y");
                       l.Settle(kLongTimeout);
                       // Request 1 was settled as rightly silent, yet its id is still known, so
                       // this counts as unwanted and not as a stray.
                       l.Received(1, "late");
                   },
                   Counts(2, 2, 0, 0, 1, 0, 0)},
        LedgerCase{"a reply before its send is recorded is no stray",
                   [](ReplyLedger& l) {
                       l.Received(7, "x");
                       l.Sent(7, "a", std::string("x"));
                   },
                   Counts(1, 1, 0, 0, 0, 0, 0)},
        LedgerCase{"a reply to an id never sent is a stray",
                   [](ReplyLedger& l) {
                       l.Sent(1, "a", std::string("x"));
                       l.Received(1, "x");
                       l.Received(99, "x");
                   },
                   Counts(1, 2, 0, 0, 0, 1, 0)},
        LedgerCase{"a reply skipped over by a later one is missing",
                   [](ReplyLedger& l) {
                       l.Sent(1, "a", std::string("x"));
                       l.Sent(2, "b", std::string("y"));
                       l.Received(2, "y");
                       l.Settle(kLongTimeout);
                   },
                   Counts(2, 1, 0, 0, 0, 0, 1)},
        LedgerCase{"a reply that never comes is missing once the timeout ran out",
                   [](ReplyLedger& l) {
                       l.Sent(1, "a", std::string("x"));
                       l.Settle(kShortTimeout);
                   },
                   Counts(1, 0, 0, 0, 0, 0, 1)}),
    [](const testing::TestParamInfo<LedgerCase>& info) { return TestName(info.param.name); });

TEST(ReplyLedgerTest, WaitForRoomReturnsOnceAReplySettlesTheOldestRequests) {
    ReplyLedger ledger;
    ledger.Sent(1, "silent", std::nullopt);
    ledger.Sent(2, "a", std::string("x"));
    ledger.Sent(3, "b", std::string("y"));
    // The reply may arrive before the wait starts or during it, and the test must pass either way.
    // It settles requests 1 and 2, which leaves one in flight.
    std::thread replier([&ledger] { ledger.Received(2, "x"); });
    // Three unsettled; room for a third in flight means two at most.
    ledger.WaitForRoom(3, kLongTimeout);
    // Joined before the main thread itself calls Received; a thread destroyed while joinable would
    // also end the program.
    replier.join();
    EXPECT_EQ(ledger.Counts().Faults(), 0u);
    ledger.Received(3, "y");
    ledger.Settle(kLongTimeout);
    EXPECT_EQ(ledger.Counts().Faults(), 0u);
}

}  // namespace
}  // namespace vantu::load
