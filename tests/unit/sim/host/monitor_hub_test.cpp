// The monitors attached to the host: how many may attach, what each is sent,
// and the bound on how far one may fall behind before it is cut off.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim/control/control_message.h"
#include "sim/host/monitor_hub.h"

namespace vantu::host {
namespace {

using vantu::trace::TraceLine;

// A hub whose sends are recorded, and refused for the names in `refusing`.
class MonitorHubTest : public testing::Test {
protected:
    MonitorHubTest() : hub_([this](const std::string& sentence) { told_.push_back(sentence); }) {
        hub_.Open([this](const std::string& monitor, const std::string& bytes) {
            if (refusing_.count(monitor) != 0) {
                return false;
            }
            sent_[monitor].push_back(bytes);
            return true;
        });
    }

    static TraceLine Request() {
        TraceLine line;
        line.event = "request";
        line.app = "1000_app";
        line.channel = 1;
        line.url = "app://vantu/x/getinfo.fun";
        line.body = "{}";
        return line;
    }

    // The size of Request() as a monitor without bodies gets it.
    static std::size_t PlainBytes() {
        TraceLine line = Request();
        line.url.reset();
        line.body.reset();
        return vantu::trace::FormatTraceLine(line).size();
    }

    std::map<std::string, std::vector<std::string>> sent_;
    std::map<std::string, bool> refusing_;
    std::vector<std::string> told_;
    MonitorHub hub_;
};

TEST_F(MonitorHubTest, AttachesUpToItsLimitAndFreesThePlaceOfOneThatWent) {
    for (std::size_t i = 0; i < MonitorHub::kMaxMonitors; ++i) {
        EXPECT_EQ(hub_.Attach("1000_m" + std::to_string(i), false), MonitorHub::Attached::kNew);
    }
    EXPECT_EQ(hub_.Attach("1000_m0", true), MonitorHub::Attached::kAgain);
    EXPECT_EQ(hub_.Attach("1000_late", false), MonitorHub::Attached::kFull);
    hub_.Detach([](const std::string& name) { return name == "1000_m1"; });
    EXPECT_EQ(hub_.Attach("1000_late", false), MonitorHub::Attached::kNew);
    hub_.Close();
    EXPECT_FALSE(hub_.Any());
    EXPECT_EQ(hub_.Attach("1000_after", false), MonitorHub::Attached::kFull) << "a closed hub takes no monitor";
}

TEST_F(MonitorHubTest, OnlyAMonitorThatAskedForBodiesGetsThem) {
    ASSERT_EQ(hub_.Attach("1000_plain", false), MonitorHub::Attached::kNew);
    ASSERT_EQ(hub_.Attach("1000_bodies", true), MonitorHub::Attached::kNew);
    hub_.Write(Request());
    ASSERT_EQ(sent_["1000_plain"].size(), 1u);
    ASSERT_EQ(sent_["1000_bodies"].size(), 1u);
    const auto plain = vantu::trace::ParseTraceLine(sent_["1000_plain"][0]);
    const auto bodies = vantu::trace::ParseTraceLine(sent_["1000_bodies"][0]);
    ASSERT_TRUE(plain && bodies);
    EXPECT_EQ(plain->event, "request");
    EXPECT_FALSE(plain->url);
    EXPECT_FALSE(plain->body);
    EXPECT_EQ(bodies->url, "app://vantu/x/getinfo.fun");
    EXPECT_EQ(bodies->body, "{}");
}

TEST_F(MonitorHubTest, AMonitorThatTakesNothingIsCutOffAtTheBoundAndOneThatTakesGoesOn) {
    ASSERT_EQ(hub_.Attach("1000_stalled", false), MonitorHub::Attached::kNew);
    ASSERT_EQ(hub_.Attach("1000_reader", false), MonitorHub::Attached::kNew);
    const std::size_t lineBytes = PlainBytes();
    std::uint64_t written = 0;
    std::size_t bytesToStalled = 0;
    // Well past the bound: the reader takes each line as it comes.
    while (written * lineBytes < 3 * MonitorHub::kMaxBehindBytes) {
        hub_.Write(Request());
        ++written;
        hub_.Taken("1000_reader", written);
    }
    EXPECT_EQ(sent_["1000_reader"].size(), written);
    const std::vector<std::string>& stalled = sent_["1000_stalled"];
    ASSERT_FALSE(stalled.empty());
    for (std::size_t i = 0; i + 1 < stalled.size(); ++i) {
        bytesToStalled += stalled[i].size();
    }
    // Every line that fitted the bound, and then the last message, which says why.
    EXPECT_LE(bytesToStalled, MonitorHub::kMaxBehindBytes);
    EXPECT_GT(bytesToStalled + lineBytes, MonitorHub::kMaxBehindBytes);
    const auto last = vantu::control::ParseAnswer(stalled.back());
    ASSERT_TRUE(last) << stalled.back();
    EXPECT_FALSE(last->done);
    EXPECT_NE(last->sentence.find("cut this monitor off"), std::string::npos) << last->sentence;
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], "cut off the monitor 1000_stalled: it fell more than 256 KiB of lines behind");
    // Its place is free again.
    EXPECT_EQ(hub_.Attach("1000_stalled", false), MonitorHub::Attached::kNew);
}

TEST_F(MonitorHubTest, TakenCountsFreeWhatWasTakenOnly) {
    ASSERT_EQ(hub_.Attach("1000_slow", false), MonitorHub::Attached::kNew);
    const std::size_t lineBytes = PlainBytes();
    const std::uint64_t fit = MonitorHub::kMaxBehindBytes / lineBytes;
    for (std::uint64_t i = 0; i < fit; ++i) {
        hub_.Write(Request());
    }
    // A count past what was sent frees no more than all of it, and a count
    // from another name frees nothing.
    hub_.Taken("1000_other", fit);
    hub_.Write(Request());
    ASSERT_EQ(told_.size(), 1u) << "one line past the bound cuts it off";
    ASSERT_EQ(hub_.Attach("1000_slow", false), MonitorHub::Attached::kNew);
    for (std::uint64_t i = 0; i < fit; ++i) {
        hub_.Write(Request());
    }
    hub_.Taken("1000_slow", 1);
    hub_.Write(Request());
    EXPECT_EQ(told_.size(), 1u) << "a line taken makes room for one more";
    hub_.Write(Request());
    EXPECT_EQ(told_.size(), 2u);
}

TEST_F(MonitorHubTest, AMonitorWhoseSendIsRefusedIsForgotten) {
    ASSERT_EQ(hub_.Attach("1000_gone", false), MonitorHub::Attached::kNew);
    refusing_["1000_gone"] = true;
    hub_.Write(Request());
    EXPECT_FALSE(hub_.Any());
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_NE(told_[0].find("the monitor 1000_gone went away"), std::string::npos) << told_[0];
}

}  // namespace
}  // namespace vantu::host
