// The host's view of the traffic: every arrival, refusal, send, failed send
// and disconnect of the process's channels reaches the observer once.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/ipc.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/test_controls.h"
#include "sim/ipc/traffic_observer.h"
#include "tests/unit/sim/ipc/in_process_fixture.h"

namespace {

namespace test = vantu::ipc::test;
using Kind = vantu::ipc::TrafficEvent::Kind;

// Checks which events the traffic observer receives, in what order and with which fields. The
// fixture registers the static Observe with itself as context; each callback copies its event into
// seen_ under mutex_, and Take hands the list to the test and leaves it empty. Tests cause traffic
// on channel_, a request channel, through host calls and test controls, then compare the events by
// position. This name identifies the process itself, so a send addressed to it lands in its own
// queue.
constexpr char kSelf[] = "Vantu_1";

// An owned copy of one event, with peer and payload as strings, so that a test can inspect it
// after the callback has returned.
struct Seen {
    Kind kind;
    std::uint32_t channelType;
    std::string peer;
    std::int32_t requestId;
    bool isResponse;
    std::string payload;
    // Kept apart from the payload because an oversized send is reported with its full length but
    // an empty payload.
    std::uint64_t length;
    vantu::ipc::DropReason reason;
};

class TrafficObserverTest : public vantu::ipc::in_process_test::InProcessChannelTest {
protected:
    TrafficObserverTest() : InProcessChannelTest(kSelf) {}

    void SetUp() override {
        InProcessChannelTest::SetUp();
        // Registered after the base setup, so seen_ holds only what the test itself causes.
        vantu::ipc::SetTrafficObserver(&TrafficObserverTest::Observe, this);
    }
    void TearDown() override {
        // The observer holds a raw pointer to this fixture, so it is removed before the base
        // teardown and before the fixture is destroyed.
        vantu::ipc::SetTrafficObserver(nullptr, nullptr);
        InProcessChannelTest::TearDown();
    }

    // Static, so it can be passed as a plain function pointer; the context brings the fixture
    // back. Being noexcept, it would end the process if copying an event threw.
    static void Observe(const vantu::ipc::TrafficEvent& event, void* context) noexcept {
        auto* self = static_cast<TrafficObserverTest*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->seen_.push_back({event.kind, event.channelType, std::string(event.peer), event.requestId,
                               event.isResponse, std::string(event.payload), event.length, event.reason});
    }

    std::vector<Seen> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Move construction leaves the vector empty, so the next Take returns only later events.
        return std::move(seen_);
    }

    std::mutex mutex_;
    std::vector<Seen> seen_;
};

TEST_F(TrafficObserverTest, ArrivalsSendsAndDisconnectsAreReportedWithTheirFields) {
    ASSERT_TRUE(test::DeliverPacket(kRequestChannelType, "1000_app", 7, "app://a/b/getinfo.fun"));
    // The returned id is kept because the event for this send must carry the same one.
    const std::int32_t notified = ChannelSend(channel_, "1000_app", "note", 4);
    ASSERT_NE(notified, 0);
    ASSERT_NE(ChannelSendResponse(channel_, "1000_app", "answer", 6, 7), 0);
    ASSERT_TRUE(test::ReportDisconnect(kRequestChannelType, "1000_app"));

    const std::vector<Seen> seen = Take();
    // Four calls give four events in call order: arrival, notification, response, disconnect.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, Kind::kReceived);
    EXPECT_EQ(seen[0].peer, "1000_app");
    EXPECT_EQ(seen[0].requestId, 7);
    EXPECT_FALSE(seen[0].isResponse);
    EXPECT_EQ(seen[0].payload, "app://a/b/getinfo.fun");
    EXPECT_EQ(seen[1].kind, Kind::kSent);
    EXPECT_EQ(seen[1].requestId, notified);
    EXPECT_FALSE(seen[1].isResponse);
    EXPECT_EQ(seen[1].payload, "note");
    EXPECT_EQ(seen[2].kind, Kind::kSent);
    EXPECT_EQ(seen[2].requestId, 7);  // the request it answers
    EXPECT_TRUE(seen[2].isResponse);
    EXPECT_EQ(seen[3].kind, Kind::kDisconnect);
    EXPECT_EQ(seen[3].peer, "1000_app");
    for (const Seen& event : seen) {
        EXPECT_EQ(event.channelType, kRequestChannelType);
    }
}

TEST_F(TrafficObserverTest, ArrivalsBeyondAFullQueueAndUntakenSendsAreReportedAsSuch) {
    // Fills the queue exactly, since no packet is taken out. The ids run from 1 to
    // kMaxQueuedPackets, and 9999 marks the delivery that no longer fits.
    for (std::uint32_t i = 0; i < vantu::ipc::kMaxQueuedPackets; ++i) {
        ASSERT_TRUE(test::DeliverPacket(kRequestChannelType, "1000_app", static_cast<std::int32_t>(i + 1), "x"));
    }
    EXPECT_FALSE(test::DeliverPacket(kRequestChannelType, "1000_app", 9999, "late"));
    // A send to its own full queue: the arrival is refused, the send not taken.
    EXPECT_EQ(ChannelSend(channel_, kSelf, "lost", 4), 0);
    // Invalid arguments are no traffic at all.
    EXPECT_EQ(ChannelSend(channel_, "../escape", "x", 1), 0);

    const std::vector<Seen> seen = Take();
    // The three extra events are the refused delivery of 9999 and two from the send to itself: one
    // for the refused arrival, one for the send. The invalid name adds none.
    ASSERT_EQ(seen.size(), vantu::ipc::kMaxQueuedPackets + 3);
    const Seen& refused = seen[vantu::ipc::kMaxQueuedPackets];
    EXPECT_EQ(refused.kind, Kind::kRefused);
    EXPECT_EQ(refused.requestId, 9999);
    EXPECT_EQ(refused.payload, "late");
    EXPECT_EQ(refused.reason, vantu::ipc::DropReason::kQueueFull);
    EXPECT_EQ(seen[vantu::ipc::kMaxQueuedPackets + 1].kind, Kind::kRefused);
    EXPECT_EQ(seen[vantu::ipc::kMaxQueuedPackets + 1].reason, vantu::ipc::DropReason::kQueueFull);
    const Seen& notSent = seen.back();
    EXPECT_EQ(notSent.kind, Kind::kNotSent);
    EXPECT_EQ(notSent.peer, kSelf);
    EXPECT_EQ(notSent.payload, "lost");
    EXPECT_EQ(notSent.reason, vantu::ipc::DropReason::kQueueFull);
    // Arrivals that were accepted carry kNone, even the one that took the last place in the queue.
    for (std::size_t i = 0; i < vantu::ipc::kMaxQueuedPackets; ++i) {
        EXPECT_EQ(seen[i].reason, vantu::ipc::DropReason::kNone) << i;
    }
}

// The plug-in's replies and notifications over the payload limit are
// refused before any transport sees them; the observer hears of each with
// its length, and of nothing else the caller got wrong.
TEST_F(TrafficObserverTest, SendsOverThePayloadLimitAreReportedWithTheirLength) {
    // One byte over the limit, the smallest size that is refused for its length.
    const std::string large(vantu::ipc::kMaxPayloadBytes + 1, 'x');
    const auto length = static_cast<std::uint32_t>(large.size());
    EXPECT_EQ(ChannelSend(channel_, "1000_app", large.data(), length), 0);
    EXPECT_EQ(ChannelSendResponse(channel_, "1000_app", large.data(), length, 7), 0);
    // Exactly at the limit, so only the target name is wrong. That call fails too but must not be
    // reported, which leaves two events.
    const std::string limit(vantu::ipc::kMaxPayloadBytes, 'x');
    EXPECT_EQ(ChannelSend(channel_, "../escape", limit.data(), vantu::ipc::kMaxPayloadBytes), 0);

    const std::vector<Seen> seen = Take();
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& event : seen) {
        EXPECT_EQ(event.kind, Kind::kNotSent);
        EXPECT_EQ(event.reason, vantu::ipc::DropReason::kTooLarge);
        EXPECT_EQ(event.peer, "1000_app");
        // The length is the full size that was attempted, kMaxPayloadBytes + 1, although no
        // payload comes with it.
        EXPECT_EQ(event.length, large.size());
        EXPECT_TRUE(event.payload.empty()) << "its bytes are not the observer's to copy";
    }
    EXPECT_FALSE(seen[0].isResponse);
    EXPECT_TRUE(seen[1].isResponse);
    EXPECT_EQ(seen[1].requestId, 7);
}

// An observer that asks for drops alone hears nothing of the traffic that
// went through.
TEST_F(TrafficObserverTest, AnObserverOfDropsHearsOnlyDrops) {
    // Replaces the registration made in SetUp, keeping the same callback and context but narrowing
    // the interest.
    vantu::ipc::SetTrafficObserver(&TrafficObserverTest::Observe, this, vantu::ipc::TrafficInterest::kDropsOnly);
    // The arrival, the response and the disconnect all succeed, and an observer of all traffic
    // would get an event for each; here they must leave no trace.
    ASSERT_TRUE(test::DeliverPacket(kRequestChannelType, "1000_app", 7, "in"));
    ASSERT_NE(ChannelSendResponse(channel_, "1000_app", "out", 3, 7), 0);
    ASSERT_TRUE(test::ReportDisconnect(kRequestChannelType, "1000_app"));
    ChannelClose(channel_);
    // A send on a closed channel fails with 0 but is not reported as a drop.
    EXPECT_EQ(ChannelSend(channel_, kSelf, "x", 1), 0);
    const std::string large(vantu::ipc::kMaxPayloadBytes + 1, 'x');
    // The channel is still closed, yet this send is reported as kTooLarge: the size is checked
    // whatever the state of the channel. It is the single event expected below.
    EXPECT_EQ(ChannelSend(channel_, "1000_app", large.data(), static_cast<std::uint32_t>(large.size())), 0);

    const std::vector<Seen> seen = Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, Kind::kNotSent);
    EXPECT_EQ(seen[0].reason, vantu::ipc::DropReason::kTooLarge);
}

TEST_F(TrafficObserverTest, NothingIsReportedOnceTheObserverIsRemoved) {
    vantu::ipc::SetTrafficObserver(nullptr, nullptr);
    // The delivery itself must still succeed, as traffic does not depend on an observer being set.
    ASSERT_TRUE(test::DeliverPacket(kRequestChannelType, "1000_app", 1, "x"));
    EXPECT_TRUE(Take().empty());
}

}  // namespace
