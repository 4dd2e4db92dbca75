// Every cross-process transport of this platform between this process and
// ipc_peer processes: the same cases for each.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/ipc.h"
#include "peer_process.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/test_controls.h"
#include "transport_fixture.h"

namespace vantuipc::transport_test {
namespace {

using namespace std::chrono_literals;

struct Sockets {
    static constexpr test::Transport kTransport = test::Transport::kSockets;
    // A connection cut short by a send that timed out reads as closed, so
    // the peer is reported gone although it lives.
    static constexpr bool kQuietAboutPeersItGaveUpOn = false;
};

struct Pipes {
    static constexpr test::Transport kTransport = test::Transport::kPipes;
    static constexpr bool kQuietAboutPeersItGaveUpOn = true;
};

#if defined(_WIN32)
using TransportsOfThisPlatform = ::testing::Types<Pipes>;
#else
using TransportsOfThisPlatform = ::testing::Types<Sockets>;
#endif

struct TransportName {
    template <typename T>
    static std::string GetName(int) {
        return T::kTransport == test::Transport::kSockets ? "Sockets" : "Pipes";
    }
};

template <typename T>
class TransportTest : public TransportFixture {
protected:
    TransportTest() : TransportFixture(T::kTransport) {}
};

TYPED_TEST_SUITE(TransportTest, TransportsOfThisPlatform, TransportName);

TYPED_TEST(TransportTest, RequestAndResponseCrossBetweenProcesses) {
    PeerProcess echo({"1234_echo", "echo"});
    ASSERT_EQ(echo.ReadLine(), "ready");
    HCHANNEL channel = this->StartSelf();

    // The large one spans many reads of the socket or pipe.
    const std::string large(kMaxPayloadBytes, 'L');
    for (const std::string& text : {std::string("hello"), large, std::string()}) {
        const std::int32_t id =
            ChannelSend(channel, "1234_echo", text.data(), static_cast<std::uint32_t>(text.size()));
        ASSERT_NE(id, 0);
        ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket);
        SharePacket* reply = ChannelGetRecvPacket(channel);
        ASSERT_NE(reply, nullptr);
        EXPECT_STREQ(reply->senderName, "1234_echo");
        EXPECT_TRUE(IPCPacketIsResponse(reply));
        EXPECT_EQ(IPCPacketRespondsTo(reply), id);
        EXPECT_EQ(this->PayloadOf(reply), text);
        DestroySharePacket(reply);
    }
    const std::string tooLarge(kMaxPayloadBytes + 1, 'T');
    EXPECT_EQ(ChannelSend(channel, "1234_echo", tooLarge.data(), static_cast<std::uint32_t>(tooLarge.size())), 0);

    // The other way: a peer connects to us, and our response reaches it.
    PeerProcess app({"1000_app", "ask", kSelf, "getinfo"});
    ASSERT_EQ(app.ReadLine(), "ready");
    ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket);
    SharePacket* request = ChannelGetRecvPacket(channel);
    ASSERT_NE(request, nullptr);
    EXPECT_STREQ(request->senderName, "1000_app");
    EXPECT_FALSE(IPCPacketIsResponse(request));
    EXPECT_EQ(this->PayloadOf(request), "getinfo");
    EXPECT_NE(ChannelSendResponse(channel, request->senderName, "info", 4, request->requestId), 0);
    DestroySharePacket(request);
    EXPECT_EQ(app.ReadLine(), "reply 1 info");
}

// The plug-in's threads: a worker leads the wait and reads the connections
// while another thread sends on the same connection and fetches; closing then
// wakes the worker inside its wait.
TYPED_TEST(TransportTest, WorkerReadsWhileAnotherThreadSendsFetchesAndCloses) {
    PeerProcess echo({"1234_echo", "echo"});
    ASSERT_EQ(echo.ReadLine(), "ready");
    HCHANNEL channel = this->StartSelf();
    std::atomic<int> handed{0};
    std::atomic<std::int32_t> last{0};
    std::thread worker([&] {
        for (;;) {
            const std::int32_t result = ChannelWaitForEvent(channel, 60000);
            if (result == kChannelEventPacket) {
                ++handed;
            } else {
                last = result;
                return;
            }
        }
    });
    // All fit the peer's share of the queue, so the worker hands on every
    // one even when this thread fetches none in between.
    constexpr int kMessages = static_cast<int>(kMaxQueuedPacketsPerPeer);
    int fetched = 0;
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_NE(ChannelSend(channel, "1234_echo", "ping", 4), 0);
        while (SharePacket* reply = ChannelGetRecvPacket(channel)) {
            ++fetched;
            DestroySharePacket(reply);
        }
    }
    for (int i = 0; i < kGenerousMs / 10 && handed.load() < kMessages; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(handed.load(), kMessages);
    while (SharePacket* reply = ChannelGetRecvPacket(channel)) {
        ++fetched;
        DestroySharePacket(reply);
    }
    EXPECT_EQ(fetched, kMessages);

    const auto closedAt = std::chrono::steady_clock::now();
    ChannelClose(channel);
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 10s);
    EXPECT_EQ(last.load(), kChannelEventClosed);
}

TYPED_TEST(TransportTest, NameIsRefusedWhileLiveAndTakenOverWhenStale) {
    PeerProcess holder({"1234_held", "echo"});
    ASSERT_EQ(holder.ReadLine(), "ready");
    EXPECT_FALSE(IPCStartup("1234_held"));
    EXPECT_FALSE(IPCIsActive());

    holder.Kill();
    ASSERT_TRUE(IPCStartup("1234_held"));
    HCHANNEL channel = ChannelCreate(kRequestChannelType);
    ASSERT_NE(channel, nullptr);

    PeerProcess app({"1000_app", "ask", "1234_held", "ping"});
    ASSERT_EQ(app.ReadLine(), "ready");
    ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket);
    SharePacket* request = ChannelGetRecvPacket(channel);
    ASSERT_NE(request, nullptr);
    EXPECT_STREQ(request->senderName, "1000_app");
    DestroySharePacket(request);
}

TYPED_TEST(TransportTest, PeerThatDiesIsReportedAsADisconnect) {
    PeerProcess echo({"1234_echo", "echo"});
    ASSERT_EQ(echo.ReadLine(), "ready");
    HCHANNEL channel = this->StartSelf();
    ASSERT_NE(ChannelSend(channel, "1234_echo", "x", 1), 0);
    ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket);
    DestroySharePacket(ChannelGetRecvPacket(channel));

    echo.Kill();
    EXPECT_EQ(this->WaitEvent(channel), kChannelEventDisconnect);
    DisconnectInfo info{};
    ASSERT_TRUE(ChannelGetDisconnect(channel, &info));
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes), "1234_echo");
    EXPECT_EQ(ChannelSend(channel, "1234_echo", "x", 1), 0) << "nobody is there any more";
    EXPECT_EQ(ChannelWaitForEvent(channel, 50), kChannelEventTimeout);
}

TYPED_TEST(TransportTest, PeerThatStopsReadingFailsASendInBoundedTime) {
    PeerProcess deaf({"1234_deaf", "deaf"});
    ASSERT_EQ(deaf.ReadLine(), "ready");
    HCHANNEL channel = this->StartSelf();
    const std::string chunk(64 * 1024, 'x');
    int accepted = 0;
    bool refused = false;
    for (int i = 0; i < 1000 && !refused; ++i) {
        const auto before = std::chrono::steady_clock::now();
        refused = ChannelSend(channel, "1234_deaf", chunk.data(), static_cast<std::uint32_t>(chunk.size())) == 0;
        EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
        accepted += refused ? 0 : 1;
    }
    EXPECT_TRUE(refused);
    EXPECT_GT(accepted, 0);
    if (TypeParam::kQuietAboutPeersItGaveUpOn) {
        EXPECT_EQ(ChannelWaitForEvent(channel, 50), kChannelEventTimeout)
            << "a peer that does not read has not gone away";
    }
}

TYPED_TEST(TransportTest, MessagesOfASenderThatHasEndedAreStillDelivered) {
    HCHANNEL channel = this->StartSelf();
    {
        PeerProcess burst({"1000_gone", "burst", kSelf, "3"});
        ASSERT_EQ(burst.ReadLine(), "ready");
        ASSERT_EQ(burst.ReadLine(), "sent 3");
        ASSERT_TRUE(burst.WaitForExit()) << "the sender has ended before anything was read";
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket) << i;
        SharePacket* packet = ChannelGetRecvPacket(channel);
        ASSERT_NE(packet, nullptr);
        EXPECT_STREQ(packet->senderName, "1000_gone");
        EXPECT_EQ(this->PayloadOf(packet), std::to_string(i));
        DestroySharePacket(packet);
    }
}

TYPED_TEST(TransportTest, FullShareHoldsAPeerBackWithoutLosingMessages) {
    HCHANNEL channel = this->StartSelf();
    constexpr int kMessages = 1000;
    PeerProcess burst({"1000_app", "burst", kSelf, std::to_string(kMessages)});
    ASSERT_EQ(burst.ReadLine(), "ready");

    // Let the peer's share of the queue fill before fetching anything.
    for (std::uint32_t i = 0; i < kMaxQueuedPacketsPerPeer; ++i) {
        ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket) << i;
    }
    EXPECT_EQ(ChannelWaitForEvent(channel, 100), kChannelEventTimeout) << "one peer fills only its share";
    int next = 0;
    auto drain = [&] {
        while (SharePacket* packet = ChannelGetRecvPacket(channel)) {
            EXPECT_EQ(this->PayloadOf(packet), std::to_string(next));
            ++next;
            DestroySharePacket(packet);
        }
    };
    drain();
    EXPECT_EQ(next, static_cast<int>(kMaxQueuedPacketsPerPeer));
    while (next < kMessages && this->WaitEvent(channel) == kChannelEventPacket) {
        drain();
    }
    EXPECT_EQ(next, kMessages);
    EXPECT_EQ(burst.ReadLine(), "sent " + std::to_string(kMessages));
}

}  // namespace
}  // namespace vantuipc::transport_test
