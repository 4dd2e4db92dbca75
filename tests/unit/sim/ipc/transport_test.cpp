// Every cross-process transport of this platform between this process and
// ipc_peer processes: the same cases for each.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drop_recorder.h"
#include "host/ipc.h"
#include "peer_process.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/test_controls.h"
#include "transport_fixture.h"

namespace vantu::ipc::transport_test {
namespace {

using namespace std::chrono_literals;

#if defined(_WIN32)
struct Pipes {
    static constexpr test::Transport kTransport = test::Transport::kPipes;
};
using TransportsOfThisPlatform = ::testing::Types<Pipes>;
#else
struct Sockets {
    static constexpr test::Transport kTransport = test::Transport::kSockets;
};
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

// Apps wait on short-lived threads; what a thread started in its wait must
// not end with it (Wine cancels a thread's I/O when the thread ends).
TYPED_TEST(TransportTest, ConnectionsOutliveTheThreadsThatWaitedOnThem) {
    PeerProcess echo({"1234_echo", "echo"});
    ASSERT_EQ(echo.ReadLine(), "ready");
    HCHANNEL channel = this->StartSelf();
    for (const char* text : {"one", "two", "three"}) {
        std::int32_t event = kChannelEventTimeout;
        std::string reply;
        std::thread([&] {
            if (ChannelSend(channel, "1234_echo", text, static_cast<std::uint32_t>(std::strlen(text))) != 0) {
                event = this->WaitEvent(channel);
            }
            if (SharePacket* packet = ChannelGetRecvPacket(channel)) {
                reply = this->PayloadOf(packet);
                DestroySharePacket(packet);
            }
        }).join();
        EXPECT_EQ(event, kChannelEventPacket) << text;
        EXPECT_EQ(reply, text);
    }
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
    DropRecorder drops;
    EXPECT_EQ(ChannelSend(channel, "1234_echo", "x", 1), 0) << "nobody is there any more";
    const std::vector<SeenDrop> seen = drops.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, TrafficEvent::Kind::kNotSent);
    EXPECT_EQ(seen[0].reason, DropReason::kNoSuchPeer) << seen[0];
    EXPECT_EQ(seen[0].peer, "1234_echo");
    EXPECT_EQ(ChannelWaitForEvent(channel, 50), kChannelEventTimeout);
}

TYPED_TEST(TransportTest, PeerThatStopsReadingIsCutOffAloneAndInBoundedTime) {
    PeerProcess deaf({"1234_deaf", "deaf"});
    PeerProcess echo({"1234_echo", "echo"});
    ASSERT_EQ(deaf.ReadLine(), "ready");
    ASSERT_EQ(echo.ReadLine(), "ready");
    HCHANNEL channel = this->StartSelf();
    DropRecorder drops;
    const std::string chunk(64 * 1024, 'x');
    int accepted = 0;
    bool refused = false;
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 1000 && !refused; ++i) {
        const auto before = std::chrono::steady_clock::now();
        refused = ChannelSend(channel, "1234_deaf", chunk.data(), static_cast<std::uint32_t>(chunk.size())) == 0;
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
        accepted += refused ? 0 : 1;
    }
    EXPECT_TRUE(refused);
    EXPECT_GT(accepted, 0);
    // Far more than copying a chunk takes, far less than any wait for a peer.
    EXPECT_LT(longest, 250ms) << "no send waits for its peer";
    EXPECT_LT(accepted * chunk.size(), kMaxOutboundBytesPerChannel) << "cut off at its own bound first";
    ASSERT_EQ(this->WaitEvent(channel), kChannelEventDisconnect) << "the peer learns at once and so do we";
    DisconnectInfo info{};
    ASSERT_TRUE(ChannelGetDisconnect(channel, &info));
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes), "1234_deaf");
    EXPECT_EQ(ChannelSend(channel, "1234_deaf", "x", 1), 0)
        << "a peer cut off for not reading gets nothing for a while";
    // The send that overflowed and every chunk the cut threw away, each
    // reported; only what the system already held for the peer is not.
    const std::vector<SeenDrop> seen = drops.Take();
    ASSERT_GE(seen.size(), 3u);
    const std::size_t thrownAway = seen.size() - 2;
    EXPECT_LT(thrownAway, static_cast<std::size_t>(accepted));
    EXPECT_GE(thrownAway * chunk.size(), kMaxOutboundBytesPerConnection - 2 * chunk.size())
        << "the queue it was cut off for";
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].reason, DropReason::kPeerNotReading) << seen[i];
        EXPECT_EQ(seen[i].length, chunk.size()) << seen[i];
    }
    EXPECT_EQ(seen.back().reason, DropReason::kPeerCutOff) << seen.back();
    for (const SeenDrop& drop : seen) {
        EXPECT_EQ(drop.kind, TrafficEvent::Kind::kNotSent) << drop;
        EXPECT_EQ(drop.peer, "1234_deaf") << drop;
    }
    // A peer that was only stopped a while is reached again.
    std::this_thread::sleep_for(std::chrono::milliseconds(kCutOffMs + 100));
    EXPECT_NE(ChannelSend(channel, "1234_deaf", "x", 1), 0) << "the cut-off runs out";
    // Nobody else lost anything.
    const std::int32_t id = ChannelSend(channel, "1234_echo", "still", 5);
    ASSERT_NE(id, 0);
    ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket);
    SharePacket* reply = ChannelGetRecvPacket(channel);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(IPCPacketRespondsTo(reply), id);
    EXPECT_EQ(this->PayloadOf(reply), "still");
    DestroySharePacket(reply);
}

TYPED_TEST(TransportTest, MessagesOfASenderThatHasEndedAreStillDelivered) {
    HCHANNEL channel = this->StartSelf();
    // Ended as if killed, and ended cleanly: a clean end tidies the sender's
    // files away, but not while its messages still wait to be read.
    for (const char* mode : {"burst", "leave"}) {
        const std::string sender = std::string("1000_") + mode;
        {
            PeerProcess burst({sender, mode, kSelf, "3"});
            ASSERT_EQ(burst.ReadLine(), "ready");
            ASSERT_EQ(burst.ReadLine(), "sent 3");
            ASSERT_TRUE(burst.WaitForExit()) << "the sender has ended before anything was read";
        }
        for (int i = 0; i < 3; ++i) {
            std::int32_t event = this->WaitEvent(channel);
            // The earlier sender's going away may come first.
            for (DisconnectInfo info; event == kChannelEventDisconnect && ChannelGetDisconnect(channel, &info);) {
                event = this->WaitEvent(channel);
            }
            ASSERT_EQ(event, kChannelEventPacket) << mode << i;
            SharePacket* packet = ChannelGetRecvPacket(channel);
            ASSERT_NE(packet, nullptr);
            EXPECT_EQ(packet->senderName, sender);
            EXPECT_EQ(this->PayloadOf(packet), std::to_string(i));
            DestroySharePacket(packet);
        }
    }
}

TYPED_TEST(TransportTest, FullShareHoldsAPeerBackWithoutLosingMessages) {
    HCHANNEL channel = this->StartSelf();
    DropRecorder drops;
    constexpr int kMessages = 1000;
    // It stays: what a peer that went leaves is bounded.
    PeerProcess burst({"1000_app", "burststay", kSelf, std::to_string(kMessages)});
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
    EXPECT_TRUE(drops.Take().empty()) << "a message held back is no drop";
}

// The flood fills its own share of the queue; the other peer's packet gets in
// beside it and is fetched within one of the flood's.
TYPED_TEST(TransportTest, FetchesTakePeersInTurnSoAFloodDelaysOthersByOnePacket) {
    HCHANNEL channel = this->StartSelf();
    PeerProcess flood({"1000_flood", "burst", kSelf, "200"});
    ASSERT_EQ(flood.ReadLine(), "ready");
    for (std::uint32_t i = 0; i < kMaxQueuedPacketsPerPeer; ++i) {
        ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket) << i;
    }
    PeerProcess app({"1001_app", "ask", kSelf, "mine"});
    ASSERT_EQ(app.ReadLine(), "ready");
    ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket);

    const std::vector<std::string> senders = FetchSenders(channel, 2);
    EXPECT_NE(std::find(senders.begin(), senders.end(), "1001_app"), senders.end())
        << testing::PrintToString(senders);
}

// A response reaches the channel only when it answers a request the channel
// sent to that very peer; otherwise it is dropped, never taken for a request.
TYPED_TEST(TransportTest, ResponsesThatAnswerNoRequestOfOursAreDropped) {
    PeerProcess deaf({"1234_deaf", "deaf"});
    ASSERT_EQ(deaf.ReadLine(), "ready");
    HCHANNEL channel = this->StartSelf();
    const std::int32_t askedOfAnother = ChannelSend(channel, "1234_deaf", "q", 1);
    ASSERT_NE(askedOfAnother, 0);
    DropRecorder drops;
    const struct {
        const char* name;
        const char* forger;
        std::int32_t respondsTo;
    } cases[] = {
        {"answers nothing we asked", "1000_forger", 0x7ffffff0},
        {"answers what we asked another peer", "1001_forger", askedOfAnother},
    };
    for (const auto& c : cases) {
        PeerProcess forger({c.forger, "respond", kSelf, std::to_string(c.respondsTo)});
        ASSERT_EQ(forger.ReadLine(), "ready") << c.name;
        ASSERT_EQ(forger.ReadLine(), "sent") << c.name;
        ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket) << c.name;
        SharePacket* packet = ChannelGetRecvPacket(channel);
        ASSERT_NE(packet, nullptr) << c.name;
        EXPECT_FALSE(IPCPacketIsResponse(packet)) << c.name;
        EXPECT_EQ(this->PayloadOf(packet), "after") << c.name;
        DestroySharePacket(packet);
        // Dropped as it came, before the message after it.
        const std::vector<SeenDrop> seen = drops.Take();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].kind, TrafficEvent::Kind::kRefused) << c.name;
        EXPECT_EQ(seen[0].reason, DropReason::kUnawaitedReply) << c.name << ": " << seen[0];
        EXPECT_EQ(seen[0].peer, c.forger) << c.name;
        EXPECT_EQ(seen[0].requestId, c.respondsTo) << c.name;
        EXPECT_TRUE(seen[0].isResponse) << c.name;
        forger.Kill();
        ASSERT_EQ(this->WaitEvent(channel), kChannelEventDisconnect) << c.name;
        DisconnectInfo info{};
        ASSERT_TRUE(ChannelGetDisconnect(channel, &info));
    }
}

// A request takes one response, and only while it is among the newest the
// channel sent: the response to one answered already, or to one forgotten
// past the bound, is dropped, never taken for a request.
TYPED_TEST(TransportTest, ARequestTakesOneResponseWhileItIsAmongTheNewest) {
    HCHANNEL channel = this->StartSelf();
    // As long as a name can be, so that all of it must count.
    const std::string asked = "1000_" + std::string(32, 'a');
    std::vector<std::int32_t> ids;
    {
        PeerProcess deaf({asked, "deaf"});
        ASSERT_EQ(deaf.ReadLine(), "ready");
        for (std::size_t i = 0; i <= kMaxAwaitedResponses; ++i) {
            ids.push_back(ChannelSend(channel, asked.c_str(), "q", 1));
            ASSERT_NE(ids.back(), 0) << i;
        }
    }
    // The next packet, past the disconnects of the peers that went.
    const auto nextPacket = [&]() -> SharePacket* {
        for (std::int32_t event; (event = this->WaitEvent(channel)) == kChannelEventDisconnect;) {
            DisconnectInfo info{};
            EXPECT_TRUE(ChannelGetDisconnect(channel, &info));
        }
        return ChannelGetRecvPacket(channel);
    };
    DropRecorder drops;
    const struct {
        const char* name;
        std::int32_t respondsTo;
        bool taken;
    } cases[] = {
        {"the oldest, forgotten", ids.front(), false},
        {"the oldest one remembered", ids[1], true},
        {"the same again", ids[1], false},
        {"the newest", ids.back(), true},
    };
    for (const auto& c : cases) {
        PeerProcess answerer({asked, "respond", kSelf, std::to_string(c.respondsTo)});
        ASSERT_EQ(answerer.ReadLine(), "ready") << c.name;
        ASSERT_EQ(answerer.ReadLine(), "sent") << c.name;
        SharePacket* packet = nextPacket();
        ASSERT_NE(packet, nullptr) << c.name;
        if (c.taken) {
            EXPECT_TRUE(IPCPacketIsResponse(packet)) << c.name;
            EXPECT_EQ(IPCPacketRespondsTo(packet), c.respondsTo) << c.name;
            DestroySharePacket(packet);
            packet = nextPacket();
            ASSERT_NE(packet, nullptr) << c.name;
        } else {
            // Among what the asked peer's going may have dropped.
            std::vector<SeenDrop> unawaited;
            for (const SeenDrop& drop : drops.TakeOnce(DropReason::kUnawaitedReply)) {
                if (drop.reason == DropReason::kUnawaitedReply) {
                    unawaited.push_back(drop);
                }
            }
            ASSERT_EQ(unawaited.size(), 1u) << c.name;
            EXPECT_EQ(unawaited[0].requestId, c.respondsTo) << c.name;
        }
        EXPECT_FALSE(IPCPacketIsResponse(packet)) << c.name;
        EXPECT_EQ(this->PayloadOf(packet), "after") << c.name;
        DestroySharePacket(packet);
    }
}

// Large messages of one peer hold at most its share of the channel's room
// until they are fetched; the next waits for a fetch, not for the channel.
TYPED_TEST(TransportTest, LargeMessagesOfOnePeerWaitForItsShareOfRoom) {
    HCHANNEL channel = this->StartSelf();
    PeerProcess heavy({"1000_heavy", "heavy", kSelf, "3"});
    ASSERT_EQ(heavy.ReadLine(), "ready");
    constexpr std::uint32_t kHeld = kMaxReceiveBytesPerPeer / kMaxPayloadBytes;
    for (std::uint32_t i = 0; i < kHeld; ++i) {
        ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket) << i;
    }
    EXPECT_EQ(ChannelWaitForEvent(channel, 500), kChannelEventTimeout) << "past the peer's share";
    DestroySharePacket(ChannelGetRecvPacket(channel));
    EXPECT_EQ(this->WaitEvent(channel), kChannelEventPacket) << "a fetch gave room back";
}

// Each fetch gives the room of its large message back to the channel, so
// one peer's large messages keep coming past the channel's whole budget.
TYPED_TEST(TransportTest, FetchedLargeMessagesGiveTheChannelsRoomBack) {
    HCHANNEL channel = this->StartSelf();
    constexpr std::uint32_t kPastTheBudget = kMaxReceiveBytesPerChannel / kMaxPayloadBytes + 1;
    PeerProcess heavy({"1000_heavy", "heavy", kSelf, std::to_string(kPastTheBudget)});
    ASSERT_EQ(heavy.ReadLine(), "ready");
    for (std::uint32_t i = 0; i < kPastTheBudget; ++i) {
        ASSERT_EQ(this->WaitEvent(channel), kChannelEventPacket) << i;
        SharePacket* packet = ChannelGetRecvPacket(channel);
        ASSERT_NE(packet, nullptr) << i;
        EXPECT_EQ(packet->payloadLength, kMaxPayloadBytes) << i;
        DestroySharePacket(packet);
    }
}

// What a send accepted still goes out when the channel closes right after.
TYPED_TEST(TransportTest, ClosingAChannelStillWritesWhatItsSendsAccepted) {
    PeerProcess sink({"1234_sink", "sink"});
    ASSERT_EQ(sink.ReadLine(), "ready");
    HCHANNEL channel = this->StartSelf();
    const std::string large(kMaxPayloadBytes, 'C');
    ASSERT_NE(ChannelSend(channel, "1234_sink", large.data(), static_cast<std::uint32_t>(large.size())), 0);
    ChannelClose(channel);
    EXPECT_EQ(sink.ReadLine(), "got " + std::to_string(kMaxPayloadBytes));
}

}  // namespace
}  // namespace vantu::ipc::transport_test
