// The test controls: what other suites rely on to drive the plug-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/ipc.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/test_controls.h"

namespace {

using namespace std::chrono_literals;
namespace test = vantu::ipc::test;

// Drives the host's channel calls inside one process and checks that the test controls can
// override, feed and record them. The fixture starts the library as "Vantu_4242" with one request
// and one notify channel, and Reset on both sides of a test keeps the process-wide state from
// leaking into the next. A test arranges failures, scripted waits or packets through the test
// namespace, makes plain IPC or channel calls, then checks their results, the call log or the
// collected sends. Blocking waits run on a second thread, which is joined before its result is
// read.
class IpcTestControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::Reset());
        ASSERT_TRUE(IPCStartup("Vantu_4242"));
        request_ = ChannelCreate(kRequestChannelType);
        notify_ = ChannelCreate(kNotifyChannelType);
        // A fatal failure in SetUp skips the test body, so no test runs with a null handle.
        ASSERT_NE(request_, nullptr);
        ASSERT_NE(notify_, nullptr);
    }
    void TearDown() override { EXPECT_TRUE(test::Reset()); }

    HCHANNEL request_ = nullptr;
    HCHANNEL notify_ = nullptr;
};

TEST_F(IpcTestControlsTest, ForcedIsActiveAnswerOverridesTheTruth) {
    test::ForceIsActive(false);
    EXPECT_FALSE(IPCIsActive());
    // Each forced answer has to contradict the real state to prove anything: false was forced on a
    // started library, true is forced on one that Reset has shut down.
    ASSERT_TRUE(test::Reset());
    test::ForceIsActive(true);
    EXPECT_TRUE(IPCIsActive());
    // An empty optional lifts the override. The truth is false here, since nothing has called
    // IPCStartup after the Reset.
    test::ForceIsActive(std::nullopt);
    EXPECT_FALSE(IPCIsActive());
}

TEST_F(IpcTestControlsTest, InjectedFailuresHoldUntilClearedAndLoseNothing) {
    // Both are queued before any failure is injected, so the reads at the end can prove that a
    // failing call consumed neither.
    ASSERT_TRUE(test::DeliverPacket(kRequestChannelType, "1234_weather", 7, "x"));
    ASSERT_TRUE(test::ReportDisconnect(kRequestChannelType));

    // The channel type narrows a failure to channels of that type; the two injections without one
    // are not tied to a type.
    test::InjectFailure(test::Failure::kChannelGetRecvPacket, kRequestChannelType);
    test::InjectFailure(test::Failure::kChannelGetDisconnect);
    test::InjectFailure(test::Failure::kChannelSend);
    test::InjectFailure(test::Failure::kChannelSendResponse, kNotifyChannelType);
    DisconnectInfo info{};
    EXPECT_EQ(ChannelGetRecvPacket(request_), nullptr);
    EXPECT_FALSE(ChannelGetDisconnect(request_, &info));
    EXPECT_EQ(ChannelSend(request_, "1234_weather", "x", 1), 0);
    EXPECT_EQ(ChannelSendResponse(notify_, "1234_weather", "x", 1, 7), 0);
    EXPECT_NE(ChannelSendResponse(request_, "1234_weather", "x", 1, 7), 0) << "only type 33 responses fail";

    // The failure for kChannelSendResponse stays in place, as no later step sends a response; the
    // Reset in TearDown ends it.
    test::ClearFailure(test::Failure::kChannelGetRecvPacket);
    test::ClearFailure(test::Failure::kChannelGetDisconnect);
    test::ClearFailure(test::Failure::kChannelSend);
    SharePacket* packet = ChannelGetRecvPacket(request_);
    ASSERT_NE(packet, nullptr);
    // Id 7 shows that this is the packet delivered at the start, which outlived the failed read.
    EXPECT_EQ(packet->requestId, 7);
    DestroySharePacket(packet);
    EXPECT_TRUE(ChannelGetDisconnect(request_, &info));
    EXPECT_NE(ChannelSend(request_, "1234_weather", "x", 1), 0);
}

TEST_F(IpcTestControlsTest, InjectedFailuresOfTheLayer) {
    // Undoes the fixture's startup so that IPCStartup runs from a stopped library. The fixture's
    // handles die with it, so this test creates its own channel.
    ASSERT_TRUE(test::Reset());
    test::InjectFailure(test::Failure::kIPCStartup);
    EXPECT_FALSE(IPCStartup("Vantu_4242"));
    EXPECT_FALSE(IPCIsActive());
    test::ClearFailure(test::Failure::kIPCStartup);
    ASSERT_TRUE(IPCStartup("Vantu_4242"));

    test::InjectFailure(test::Failure::kChannelCreate, kNotifyChannelType);
    EXPECT_EQ(ChannelCreate(kNotifyChannelType), nullptr);
    HCHANNEL request = ChannelCreate(kRequestChannelType);
    EXPECT_NE(request, nullptr);
    // Destroyed before the cleanup check, so that an open channel cannot be the cause of the false
    // that follows.
    ChannelDestroy(request);

    test::InjectFailure(test::Failure::kIPCTryCleanup);
    EXPECT_FALSE(IPCTryCleanup());
    EXPECT_TRUE(IPCIsActive());
}

TEST_F(IpcTestControlsTest, ScriptedWaitsComeFirstThenRealEvents) {
    ASSERT_TRUE(test::DeliverPacket(kRequestChannelType, "1234_weather", 1, "x"));
    test::ScriptWaitResults(kRequestChannelType, {1, 7, 0});
    EXPECT_EQ(ChannelWaitForEvent(notify_, 10), vantu::ipc::kChannelEventTimeout) << "other types are not scripted";
    // The script supplies 1, 7 and 0, although a real packet was already queued; the fourth
    // result, again 0, is that packet.
    for (std::int32_t expected : {1, 7, 0, 0}) {
        EXPECT_EQ(ChannelWaitForEvent(request_, 1000), expected);
    }
    // The packet was never taken from the queue, yet this wait times out: one arrival satisfies
    // one wait.
    EXPECT_EQ(ChannelWaitForEvent(request_, 10), vantu::ipc::kChannelEventTimeout);
    DisconnectInfo info{};
    EXPECT_FALSE(ChannelGetDisconnect(request_, &info)) << "a scripted 1 comes without a record";
}

TEST_F(IpcTestControlsTest, CallLogRecordsEachCallWithItsArguments) {
    // Drops what was logged before, so that entries 0 and 1 are the two calls below.
    test::ClearCallLog();
    const std::int32_t id = ChannelSend(notify_, "1234_weather", "hello", 5);
    // Joining at once fixes the order of the entries, and the second thread gives the log a
    // different thread id to record.
    std::thread([&] { EXPECT_NE(ChannelSendResponse(request_, "1234_weather", "ok", 2, 9), 0); }).join();
    const auto log = test::CallLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_STREQ(test::OperationName(log[0].operation), "ChannelSend");
    EXPECT_EQ(log[0].channelType, kNotifyChannelType);
    EXPECT_EQ(log[0].target, "1234_weather");
    EXPECT_EQ(log[0].payload, "hello");
    // A send is logged with the id it returned, a response with the id the caller passed in, here
    // 9.
    EXPECT_EQ(log[0].requestId, id);
    EXPECT_EQ(log[0].thread, std::this_thread::get_id());
    EXPECT_EQ(log[1].operation, test::Operation::kChannelSendResponse);
    EXPECT_EQ(log[1].channelType, kRequestChannelType);
    EXPECT_EQ(log[1].requestId, 9);
    EXPECT_NE(log[1].thread, std::this_thread::get_id());

    test::ClearCallLog();
    EXPECT_TRUE(test::CallLog().empty());
}

TEST_F(IpcTestControlsTest, WaitForCallsReturnsOnceAnotherThreadHasMadeThem) {
    test::ClearCallLog();
    EXPECT_FALSE(test::WaitForCalls(test::Operation::kChannelWaitForEvent, kRequestChannelType, 1, 10ms));
    std::thread waiter([&] { (void)ChannelWaitForEvent(request_, 60000); });
    // No packet has been delivered yet, so the wait must be logged when it begins; an entry
    // written on return would come too late.
    EXPECT_TRUE(test::WaitForCalls(test::Operation::kChannelWaitForEvent, kRequestChannelType, 1, 60s));
    EXPECT_FALSE(test::WaitForCalls(test::Operation::kChannelWaitForEvent, kNotifyChannelType, 1, 10ms))
        << "only calls on channels of the type count";
    // Releases the waiter, which would otherwise hold up the join until its own 60000 ms ran out.
    ASSERT_TRUE(test::DeliverPacket(kRequestChannelType, "1234_weather", 1, "x"));
    waiter.join();
}

TEST_F(IpcTestControlsTest, DeliveredPacketWakesTheWaiterAsAPeerWould) {
    // Starts at a value other than the expected one, so a result that was never stored shows up.
    std::atomic<std::int32_t> result{-5};
    std::thread waiter([&] { result = ChannelWaitForEvent(request_, 60000); });
    // Gives the waiter time to block, so that the delivery wakes it. The checks hold as well if
    // the packet arrives first.
    std::this_thread::sleep_for(20ms);
    // The explicit length 3 keeps the zero byte and the "b"; built from the literal alone, the
    // string would end after "a".
    ASSERT_TRUE(test::DeliverPacket(kRequestChannelType, "1234_weather", 42, std::string("a\0b", 3)));
    waiter.join();
    EXPECT_EQ(result.load(), kChannelEventPacket);
    SharePacket* packet = ChannelGetRecvPacket(request_);
    ASSERT_NE(packet, nullptr);
    EXPECT_STREQ(packet->senderName, "1234_weather");
    EXPECT_EQ(packet->requestId, 42);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet->payload), packet->payloadLength),
              std::string("a\0b", 3));
    DestroySharePacket(packet);

    EXPECT_FALSE(test::DeliverPacket(7, "1234_weather", 1, "x")) << "no channel of type 7";
    // The sender name may have 37 characters but not 38. The accepted delivery also shows that an
    // empty payload is valid.
    EXPECT_FALSE(test::DeliverPacket(kRequestChannelType, std::string(38, 'a'), 1, "x"));
    EXPECT_TRUE(test::DeliverPacket(kRequestChannelType, std::string(37, 'a'), 1, ""));
    EXPECT_FALSE(test::DeliverPacket(kRequestChannelType, "Vantu_4242", 1, "x")) << "this process's own name";
}

TEST_F(IpcTestControlsTest, SendsToOtherNamesAreCollected) {
    EXPECT_FALSE(test::WaitForSent(1, 10ms));
    const std::int32_t id = ChannelSend(notify_, "1234_weather", "note", 4);
    // Joined before the sends are taken, so the notification is always entry 0 and the response
    // entry 1.
    std::thread([&] { EXPECT_NE(ChannelSendResponse(request_, "1234_weather", "ok", 2, 7), 0); }).join();
    ASSERT_TRUE(test::WaitForSent(2, 10s));
    const auto sent = test::TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].channelType, kNotifyChannelType);
    EXPECT_EQ(sent[0].target, "1234_weather");
    EXPECT_EQ(sent[0].payload, "note");
    EXPECT_EQ(sent[0].requestId, id);
    EXPECT_FALSE(sent[0].isResponse);
    EXPECT_EQ(sent[1].channelType, kRequestChannelType);
    EXPECT_EQ(sent[1].requestId, 7);
    EXPECT_TRUE(sent[1].isResponse);
    // Taking the sends also empties the collection, so a second call finds nothing.
    EXPECT_TRUE(test::TakeSent().empty());
}

TEST_F(IpcTestControlsTest, ResetReturnsToAPristineLibrary) {
    // Leaves one of each kind of state behind for Reset to remove: a failure, a script, a logged
    // call and a blocked waiter.
    test::InjectFailure(test::Failure::kChannelSend);
    test::ScriptWaitResults(kRequestChannelType, {7});
    EXPECT_EQ(ChannelSend(notify_, "1234_weather", "x", 1), 0);
    std::atomic<std::int32_t> result{0};
    std::thread waiter([&] { result = ChannelWaitForEvent(notify_, 60000); });
    std::this_thread::sleep_for(20ms);

    // Reset has to wake the blocked wait with the closed event, not leave it to its 60000 ms
    // timeout.
    ASSERT_TRUE(test::Reset());
    waiter.join();
    EXPECT_EQ(result.load(), vantu::ipc::kChannelEventClosed);
    EXPECT_TRUE(test::CallLog().empty());
    EXPECT_FALSE(IPCIsActive());
    EXPECT_EQ(ChannelWaitForEvent(request_, 10), vantu::ipc::kChannelEventClosed) << "old handles are gone";
    ASSERT_TRUE(IPCStartup("Vantu_4242"));
    // Uses the same channel type as the script above, so a script that survived would make the
    // last wait return 7 instead of timing out.
    HCHANNEL request = ChannelCreate(kRequestChannelType);
    EXPECT_NE(ChannelSend(request, "1234_weather", "x", 1), 0) << "failures are cleared";
    EXPECT_EQ(ChannelWaitForEvent(request, 10), vantu::ipc::kChannelEventTimeout) << "scripts are cleared";
}

}  // namespace
