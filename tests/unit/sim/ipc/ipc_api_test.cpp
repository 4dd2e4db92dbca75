// The C API in in-process mode: wait counts, close, sends and responses,
// bounds and the layer's lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/ipc.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/test_controls.h"
#include "tests/unit/sim/ipc/in_process_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace test = vantu::ipc::test;

// The fixture starts the layer under this name and the tests also send to it, so a packet comes
// back on the channel that sent it.
constexpr char kSelf[] = "1234_app";

// Takes the length from the packet, so the bytes need no terminator, and copies them so the text
// outlives DestroySharePacket.
std::string PayloadOf(const SharePacket* packet) {
    return std::string(reinterpret_cast<const char*>(packet->payload), packet->payloadLength);
}

class IpcApiTest : public vantu::ipc::in_process_test::InProcessChannelTest {
protected:
    IpcApiTest() : InProcessChannelTest(kSelf) {}

    // Passes on ChannelSend's result: a nonzero identifier for an accepted packet, 0 for a refused
    // one.
    std::int32_t SendToSelf(const std::string& text) {
        return ChannelSend(channel_, kSelf, text.data(), static_cast<std::uint32_t>(text.size()));
    }
};

TEST_F(IpcApiTest, EachPacketGivesOneWaitResultAndFetchIsOldestFirst) {
    ASSERT_NE(SendToSelf("one"), 0);
    ASSERT_NE(SendToSelf("two"), 0);
    ASSERT_NE(SendToSelf("three"), 0);
    // All three waits come before any fetch, so a wait result is used up by the wait itself and
    // not by taking the packet.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ChannelWaitForEvent(channel_, 1000), kChannelEventPacket);
    }
    // Three packets are still queued here, yet the wait times out: waits count arrivals, they do
    // not look at whether the queue is empty.
    EXPECT_EQ(ChannelWaitForEvent(channel_, 20), vantu::ipc::kChannelEventTimeout);
    for (const char* expected : {"one", "two", "three"}) {
        SharePacket* packet = ChannelGetRecvPacket(channel_);
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(PayloadOf(packet), expected);
        EXPECT_STREQ(packet->senderName, kSelf);
        DestroySharePacket(packet);
    }
    EXPECT_EQ(ChannelGetRecvPacket(channel_), nullptr);
}

TEST_F(IpcApiTest, DisconnectIsReportedOnceAndItsRecordFetchedOnce) {
    ASSERT_TRUE(test::ReportDisconnect(kRequestChannelType, "1234_gone"));
    EXPECT_EQ(ChannelWaitForEvent(channel_, 1000), kChannelEventDisconnect);
    // The record has not been fetched yet; its one wait result is already spent, so this wait must
    // run out.
    EXPECT_EQ(ChannelWaitForEvent(channel_, 20), vantu::ipc::kChannelEventTimeout);
    DisconnectInfo info{};
    EXPECT_TRUE(ChannelGetDisconnect(channel_, &info));
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes), "1234_gone");
    EXPECT_FALSE(ChannelGetDisconnect(channel_, &info));
}

TEST_F(IpcApiTest, DisconnectRecordsAreBoundedAndEachRecordIsOneWaitResult) {
    for (std::uint32_t i = 0; i < vantu::ipc::kMaxQueuedDisconnects; ++i) {
        ASSERT_TRUE(test::ReportDisconnect(kRequestChannelType, "1234_gone" + std::to_string(i))) << i;
    }
    // The refused report must leave neither a record nor a wait result behind; the loop and the
    // timeout after it check both.
    EXPECT_FALSE(test::ReportDisconnect(kRequestChannelType, "1234_past")) << "past the bound";
    for (std::uint32_t i = 0; i < vantu::ipc::kMaxQueuedDisconnects; ++i) {
        ASSERT_EQ(ChannelWaitForEvent(channel_, 1000), kChannelEventDisconnect) << i;
        DisconnectInfo info{};
        ASSERT_TRUE(ChannelGetDisconnect(channel_, &info)) << i;
        // The numbered names show that records come out in the order they were reported.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.bytes)), "1234_gone" + std::to_string(i));
    }
    EXPECT_EQ(ChannelWaitForEvent(channel_, 20), vantu::ipc::kChannelEventTimeout);
    EXPECT_TRUE(test::ReportDisconnect(kRequestChannelType, "1234_later")) << "fetched records make room";
}

TEST_F(IpcApiTest, AWaitWithNoTimeLeftStillReportsWhatWaits) {
    ASSERT_NE(SendToSelf("waiting"), 0);
    ASSERT_TRUE(test::ReportDisconnect(kRequestChannelType, "1234_gone"));
    // Either kind may be reported first, so the results are sorted before comparing. The expected
    // list therefore has to stand in ascending order of the two constants.
    std::vector<std::int32_t> results{ChannelWaitForEvent(channel_, 0), ChannelWaitForEvent(channel_, 0)};
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::int32_t>{kChannelEventPacket, kChannelEventDisconnect}));
    EXPECT_EQ(ChannelWaitForEvent(channel_, 0), vantu::ipc::kChannelEventTimeout);
}

TEST_F(IpcApiTest, CloseWakesAWaiterAtOnceAndLaterWaitsReturnAtOnce) {
    // Starts as a packet result, so the check for closed passes only if the waiter really stored
    // that value.
    std::atomic<std::int32_t> result{kChannelEventPacket};
    std::thread waiter([&] { result = ChannelWaitForEvent(channel_, 60000); });
    // Gives the waiter time to be inside its wait, so that the close has to wake it.
    std::this_thread::sleep_for(50ms);
    const auto closedAt = std::chrono::steady_clock::now();
    ChannelClose(channel_);
    waiter.join();
    // The wait was given 60 s, so returning within 10 s means the close ended it and not its
    // timeout. The slack is for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 10s);
    EXPECT_EQ(result.load(), vantu::ipc::kChannelEventClosed);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(ChannelWaitForEvent(channel_, 60000), vantu::ipc::kChannelEventClosed);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_EQ(SendToSelf("late"), 0);
}

TEST_F(IpcApiTest, ResponseIsMarkedWithTheIdentifierItAnswers) {
    const std::int32_t first = SendToSelf("request");
    const std::int32_t second = SendToSelf("request");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);

    SharePacket* request = ChannelGetRecvPacket(channel_);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->requestId, first);
    EXPECT_FALSE(IPCPacketIsResponse(request));
    // The sender is this endpoint itself, so the reply joins the same queue, behind the second
    // request.
    EXPECT_NE(ChannelSendResponse(channel_, request->senderName, "reply", 5, request->requestId), 0);
    DestroySharePacket(request);
    // Drops the second request, which is still ahead of the response in the queue.
    DestroySharePacket(ChannelGetRecvPacket(channel_));

    SharePacket* response = ChannelGetRecvPacket(channel_);
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(IPCPacketIsResponse(response));
    EXPECT_EQ(IPCPacketRespondsTo(response), first);
    EXPECT_EQ(PayloadOf(response), "reply");
    DestroySharePacket(response);
    EXPECT_FALSE(IPCPacketIsResponse(nullptr));
}

TEST_F(IpcApiTest, RefusedSendsReturnZero) {
    // One byte over the limit and exactly the limit, to test both sides of the bound.
    const std::vector<char> oversize(vantu::ipc::kMaxPayloadBytes + 1, 'x');
    const std::vector<char> largest(vantu::ipc::kMaxPayloadBytes, 'x');
    struct Case {
        const char* name;
        HCHANNEL channel;
        const char* target;
        const void* data;
        std::uint32_t length;
        bool accepted;
    } const cases[] = {
        {"null channel", nullptr, kSelf, "x", 1, false},
        {"unknown handle", reinterpret_cast<HCHANNEL>(std::uintptr_t{999999}), kSelf, "x", 1, false},
        {"null target", channel_, nullptr, "x", 1, false},
        {"empty target", channel_, "", "x", 1, false},
        {"target with a slash", channel_, "../x", "x", 1, false},
        {"target too long", channel_, "12345678901234567890123456789012345678", "x", 1, false},
        {"null data with a length", channel_, kSelf, nullptr, 1, false},
        {"one byte too many", channel_, kSelf, oversize.data(), static_cast<std::uint32_t>(oversize.size()), false},
        {"largest payload", channel_, kSelf, largest.data(), static_cast<std::uint32_t>(largest.size()), true},
        {"empty payload", channel_, kSelf, nullptr, 0, true},
    };
    for (const Case& c : cases) {
        const std::int32_t id = ChannelSend(c.channel, c.target, c.data, c.length);
        EXPECT_EQ(id != 0, c.accepted) << c.name;
        // The same arguments must fare alike as a response. Each accepted case thus queues two
        // packets, giving largest, largest, empty, empty.
        EXPECT_EQ(ChannelSendResponse(c.channel, c.target, c.data, c.length, 5) != 0, c.accepted) << c.name;
    }
    SharePacket* largestPacket = ChannelGetRecvPacket(channel_);
    ASSERT_NE(largestPacket, nullptr);
    EXPECT_EQ(largestPacket->payloadLength, vantu::ipc::kMaxPayloadBytes);
    // Reads the last byte, so a payload cut short under a full length would show.
    EXPECT_EQ(largestPacket->payload[vantu::ipc::kMaxPayloadBytes - 1], 'x');
    DestroySharePacket(largestPacket);
    // Skips the response that carried the same largest payload, to reach the first empty packet.
    DestroySharePacket(ChannelGetRecvPacket(channel_));
    SharePacket* empty = ChannelGetRecvPacket(channel_);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->payloadLength, 0u);
    DestroySharePacket(empty);
}

TEST_F(IpcApiTest, FullQueueRefusesInBoundedTimeAndLosesNothing) {
    for (std::uint32_t i = 0; i < vantu::ipc::kMaxQueuedPackets; ++i) {
        ASSERT_NE(SendToSelf(std::to_string(i)), 0) << i;
    }
    const auto before = std::chrono::steady_clock::now();
    // Nobody fetches while this send runs, so it can only end by giving up; the time check keeps
    // it from blocking for long.
    EXPECT_EQ(SendToSelf("overflow"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);

    // Frees one place by dropping packet "0", which is why the oldest one left is "1".
    DestroySharePacket(ChannelGetRecvPacket(channel_));
    EXPECT_NE(SendToSelf("after room"), 0);
    std::vector<std::string> received;
    while (SharePacket* packet = ChannelGetRecvPacket(channel_)) {
        received.push_back(PayloadOf(packet));
        DestroySharePacket(packet);
    }
    // One packet out and one in leaves the queue exactly full again; "overflow" must not be among
    // them.
    ASSERT_EQ(received.size(), vantu::ipc::kMaxQueuedPackets);
    EXPECT_EQ(received.front(), "1");
    EXPECT_EQ(received.back(), "after room");
}

TEST_F(IpcApiTest, LayerLifecycle) {
    EXPECT_TRUE(IPCIsActive());
    EXPECT_FALSE(IPCStartup("another")) << "a second start is refused";
    EXPECT_EQ(ChannelCreate(kRequestChannelType), nullptr) << "one open channel per type";
    HCHANNEL notify = ChannelCreate(kNotifyChannelType);
    ASSERT_NE(notify, nullptr);

    // The refused cleanup must change nothing: the layer stays active and both channels remain
    // open.
    EXPECT_FALSE(IPCTryCleanup()) << "channels are still open";
    EXPECT_TRUE(IPCIsActive());
    ChannelClose(channel_);
    ChannelDestroy(channel_);
    // The handle may still be passed in after its destruction: a wait reports closed at once and a
    // fetch gives null.
    EXPECT_EQ(ChannelWaitForEvent(channel_, 60000), vantu::ipc::kChannelEventClosed);
    EXPECT_EQ(ChannelGetRecvPacket(channel_), nullptr);
    // Destroyed without a close first, and cleanup then succeeds, so destroying is enough to count
    // a channel as gone.
    ChannelDestroy(notify);
    EXPECT_TRUE(IPCTryCleanup());
    EXPECT_FALSE(IPCIsActive());
    EXPECT_EQ(ChannelCreate(kRequestChannelType), nullptr) << "the layer is down";
    // A layer that was cleaned up can be started again, under the same name.
    EXPECT_TRUE(IPCStartup(kSelf));
}

TEST(IpcStartupTest, ValidatesTheEndpointName) {
    // The longest accepted name has 37 characters. Both strings must outlive the table, which
    // keeps only their pointers.
    const std::string longest(37, 'a');
    const std::string tooLong(38, 'a');
    struct Case {
        const char* name;
        bool valid;
    } const cases[] = {
        {"Vantu_4242", true},  {"1234_weather", true}, {"a", true},           {"A.b-c_9", true},
        {longest.c_str(), true}, {"", false},          {tooLong.c_str(), false}, {".", false},
        {"..", false},         {"a/b", false},         {"a b", false},        {"caf\xc3\xa9", false},
        {"a\\b", false},       {nullptr, false},
    };
    for (const Case& c : cases) {
        // A start is refused while the layer is up, so each case needs a reset or an earlier valid
        // name would fail it.
        ASSERT_TRUE(test::Reset());
        EXPECT_EQ(IPCStartup(c.name), c.valid) << (c.name ? c.name : "(null)");
        // A refused name must also leave the layer down.
        EXPECT_EQ(IPCIsActive(), c.valid) << (c.name ? c.name : "(null)");
    }
    EXPECT_TRUE(test::Reset());
}

// The plug-in's pattern: a worker waits and hands each result 0 to the UI
// thread, which fetches one packet per hand-over and responds, while another
// thread sends. Every hand-over must find its packet.
TEST_F(IpcApiTest, EveryWaitResultFindsItsPacketWhileOthersSend) {
    constexpr int kMessages = 200;
    std::mutex mutex;
    std::condition_variable handed;
    int pending = 0;
    std::atomic<bool> stop{false};

    std::thread worker([&] {
        while (!stop) {
            if (ChannelWaitForEvent(channel_, 1000) == kChannelEventPacket) {
                // The count changes under the mutex that the fetching loop checks it with, so no
                // hand-over is missed between its check and its sleep.
                std::lock_guard<std::mutex> lock(mutex);
                ++pending;
                handed.notify_one();
            }
        }
    });
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i) {
            // A full queue refuses the send, so it is repeated until accepted; exactly kMessages
            // packets go in.
            while (SendToSelf("ping") == 0) {
                std::this_thread::yield();
            }
        }
    });

    int fetched = 0;
    while (fetched < kMessages) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!handed.wait_for(lock, 30s, [&] { return pending > 0; })) {
                ADD_FAILURE() << "no hand-over after " << fetched;
                break;
            }
            // One count is taken for one fetch, which pairs every wait result with one packet.
            --pending;
        }
        SharePacket* packet = ChannelGetRecvPacket(channel_);
        if (packet == nullptr) {
            ADD_FAILURE() << "a hand-over found no packet after " << fetched;
            break;
        }
        // Answers go to another name, so they do not land in this queue and disturb the count of
        // packets.
        EXPECT_NE(ChannelSendResponse(channel_, "1234_other", "pong", 4, packet->requestId), 0);
        DestroySharePacket(packet);
        ++fetched;
    }
    // The sender is joined before the close, because sends on a closed channel return 0 and its
    // retry loop would never end.
    sender.join();
    // Set before the close, so the worker, woken by it, finds the flag and leaves instead of
    // looping on closed results.
    stop = true;
    ChannelClose(channel_);
    worker.join();
    EXPECT_EQ(fetched, kMessages);
    // Needs no lock, as the worker has been joined. Zero means no wait result was left over
    // without a packet.
    EXPECT_EQ(pending, 0);
    // One response per message fetched, each recorded as sent to the other name.
    EXPECT_EQ(test::TakeSent().size(), static_cast<std::size_t>(kMessages));
}

}  // namespace
