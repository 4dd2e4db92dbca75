// The control channel's requests as the host reads them, and its answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/control/control_message.h"

namespace {

using vantu::control::ControlRequest;
using Kind = ControlRequest::Kind;

// One payload and everything the parser must make of it. Rows of kind kInvalid expect empty texts,
// false and 0, so a refused request may not leave half-read fields behind.
struct RequestRow {
    const char* name;
    // A std::string and not a char pointer, because a payload may hold a NUL. The NotifyBytes row
    // therefore passes its length: 11 bytes up to the second blank plus 5 of message make 16.
    std::string payload;
    Kind kind;
    std::string app;
    std::string message;
    bool bodies;
    // Unsigned 64 bits are needed: the largest accepted count, nineteen nines, is above the signed
    // maximum of about 9.22e18. Ten to the nineteenth would still fit, yet its twenty digits are
    // refused, so the limit is on digits and not on overflow.
    std::uint64_t taken;
};

class ControlRequestTest : public testing::TestWithParam<RequestRow> {};

TEST_P(ControlRequestTest, ReadsAsItsRowSays) {
    const RequestRow& row = GetParam();
    const ControlRequest request = vantu::control::ParseControlRequest(row.payload);
    EXPECT_EQ(request.kind, row.kind);
    EXPECT_EQ(request.app, row.app);
    EXPECT_EQ(request.message, row.message);
    EXPECT_EQ(request.bodies, row.bodies);
    EXPECT_EQ(request.taken, row.taken);
    // Holds in both directions: a refused request must say why, and an accepted one must carry no
    // error.
    EXPECT_EQ(request.error.empty(), row.kind != Kind::kInvalid) << request.error;
}

// The last argument turns each row's name into part of its test's name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, ControlRequestTest,
    testing::Values(
        // The message is every byte behind the blank after the name, NULs and
        // line ends among them: the channel carries lengths, not lines.
        RequestRow{"Notify", "notify 1000_x hello  there", Kind::kNotify, "1000_x", "hello  there", false, 0},
        RequestRow{"NotifyBytes", std::string("notify 7_y a\0b\nc", 16), Kind::kNotify, "7_y",
                   std::string("a\0b\nc", 5), false, 0},
        RequestRow{"NotifyWithoutMessage", "notify 1000_x", Kind::kInvalid, "", "", false, 0},
        RequestRow{"NotifyWithEmptyMessage", "notify 1000_x ", Kind::kInvalid, "", "", false, 0},
        RequestRow{"NotifyWithoutName", "notify  hello", Kind::kInvalid, "", "", false, 0},
        RequestRow{"NotifyAlone", "notify", Kind::kInvalid, "", "", false, 0},
        RequestRow{"Monitor", "monitor", Kind::kMonitor, "", "", false, 0},
        RequestRow{"MonitorWithBodies", "monitor bodies", Kind::kMonitor, "", "", true, 0},
        RequestRow{"MonitorWithSomethingElse", "monitor all", Kind::kInvalid, "", "", false, 0},
        RequestRow{"MonitorWithABlankBehind", "monitor ", Kind::kInvalid, "", "", false, 0},
        RequestRow{"Taken", "taken 9999999999999999999", Kind::kTaken, "", "", false, 9999999999999999999u},
        RequestRow{"TakenOfTwentyDigits", "taken 10000000000000000000", Kind::kInvalid, "", "", false, 0},
        RequestRow{"TakenNotANumber", "taken 12a", Kind::kInvalid, "", "", false, 0},
        RequestRow{"TakenSigned", "taken -1", Kind::kInvalid, "", "", false, 0},
        RequestRow{"Unknown", "quit", Kind::kInvalid, "", "", false, 0},
        RequestRow{"Empty", "", Kind::kInvalid, "", "", false, 0}),
    [](const testing::TestParamInfo<RequestRow>& info) { return std::string(info.param.name); });

TEST(ControlMessageTest, WrittenRequestsReadBack) {
    // The blank inside the message shows that only the first blank after the name separates.
    const ControlRequest notify = vantu::control::ParseControlRequest(vantu::control::NotifyRequest("5_a", "b c"));
    EXPECT_EQ(notify.kind, Kind::kNotify);
    EXPECT_EQ(notify.app, "5_a");
    EXPECT_EQ(notify.message, "b c");
    for (const bool bodies : {false, true}) {
        const ControlRequest monitor = vantu::control::ParseControlRequest(vantu::control::MonitorRequest(bodies));
        EXPECT_EQ(monitor.kind, Kind::kMonitor);
        EXPECT_EQ(monitor.bodies, bodies);
    }
    // A refused request reads as 0 taken, so a nonzero count also shows that the request was
    // accepted.
    EXPECT_EQ(vantu::control::ParseControlRequest(vantu::control::TakenRequest(64)).taken, 64u);
}

TEST(ControlMessageTest, AnswersReadBackAndOtherBytesAreNone) {
    for (const bool done : {true, false}) {
        const auto answer = vantu::control::ParseAnswer(vantu::control::FormatAnswer({done, "a sentence"}));
        // Stops here when there is no answer, as the next lines dereference it.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->done, done);
        EXPECT_EQ(answer->sentence, "a sentence");
    }
    // A trace line, which a monitor gets on the same channel, is no answer.
    EXPECT_FALSE(vantu::control::ParseAnswer("{\"t\":0.5,\"event\":\"request\"}"));
    // A bare word is not taken for a success with an empty sentence.
    EXPECT_FALSE(vantu::control::ParseAnswer("done"));
}

}  // namespace
