// What only the socket transport has: its directory's mode, its socket files
// and a byte stream that a raw client can fill with malformed frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drop_recorder.h"
#include "host/ipc.h"
#include "peer_process.h"
#include "sim/ipc/core/endpoint_name.h"
#include "sim/ipc/frame.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/test_controls.h"
#include "tests/support/wire_frame.h"
#include "tests/support/raw_socket.h"
#include "transport_fixture.h"

namespace vantu::ipc::transport_test {
namespace {

using namespace std::chrono_literals;

class SocketTransportTest : public TransportFixture {
protected:
    SocketTransportTest() : TransportFixture(test::Transport::kSockets) {}

    // Leads the channel's wait on a thread of its own until destroyed,
    // counting packets and disconnects, as the plug-in's worker does.
    class Waiter {
    public:
        explicit Waiter(HCHANNEL channel, std::uint32_t waitMs = 100)
            : thread_([this, channel, waitMs] {
                  while (!stop_) {
                      const std::int32_t result = ChannelWaitForEvent(channel, waitMs);
                      packets += result == kChannelEventPacket;
                      disconnects += result == kChannelEventDisconnect;
                  }
              }) {}
        ~Waiter() {
            stop_ = true;
            thread_.join();
        }
        std::atomic<int> packets{0};
        std::atomic<int> disconnects{0};

    private:
        std::atomic<bool> stop_{false};
        std::thread thread_;
    };

    // Waits for the waiter to count a packet, then answers the one request
    // that came, which must hold the payload.
    static void AnswerTheOnlyRequest(HCHANNEL channel, const Waiter& waiter, const std::string& payload,
                                     const std::string& reply) {
        for (int i = 0; i < kGenerousMs / 10 && waiter.packets.load() == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(waiter.packets.load(), 1);
        SharePacket* request = ChannelGetRecvPacket(channel);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(PayloadOf(request), payload);
        const auto length = static_cast<std::uint32_t>(reply.size());
        EXPECT_NE(ChannelSendResponse(channel, request->senderName, reply.data(), length, request->requestId), 0);
        DestroySharePacket(request);
    }

    // True when the connection reads as closed within the time.
    static bool ClosesWithin(int fd, int timeoutMs) {
        pollfd readable{fd, POLLIN, 0};
        char byte;
        return poll(&readable, 1, timeoutMs) == 1 && read(fd, &byte, 1) == 0;
    }

    // The refusal the connection reads first, then its close within the
    // time; Refusal::kNone when it reads anything else.
    static Refusal RefusalThenClose(int fd, int timeoutMs) {
        char head[vantu::test::kFrameHeaderBytes];
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, timeoutMs) != 1 || read(fd, head, sizeof(head)) != sizeof(head) ||
            !ClosesWithin(fd, timeoutMs)) {
            return Refusal::kNone;
        }
        for (std::int32_t why = 1; why <= 3; ++why) {
            if (std::string(head, sizeof(head)) == vantu::test::FrameHeader(vantu::test::kRefusalFrame, why, 0)) {
                return static_cast<Refusal>(why);
            }
        }
        return Refusal::kNone;
    }

    // Floods of more processes than the queue has shares for, each with
    // its messages sent; they stay until the caller lets them go.
    static std::vector<std::unique_ptr<PeerProcess>> FloodProcesses() {
        constexpr std::uint32_t kFloods = kMaxQueuedPackets / kMaxQueuedPacketsPerPeer + 1;
        std::vector<std::unique_ptr<PeerProcess>> floods;
        for (std::uint32_t i = 0; i < kFloods; ++i) {
            floods.push_back(std::make_unique<PeerProcess>(
                std::vector<std::string>{"100" + std::to_string(i) + "_flood", "flood", kSelf, "1", "64", "stay"}));
            EXPECT_EQ(floods.back()->ReadLine(), "sent 64");
        }
        return floods;
    }

    // The packets that arrive until none has for 300 ms, unfetched.
    static std::uint32_t CountArrivals(HCHANNEL channel) {
        std::uint32_t arrived = 0;
        while (ChannelWaitForEvent(channel, 300) == kChannelEventPacket) {
            ++arrived;
        }
        return arrived;
    }

    // A raw client connected to an endpoint's channel 1 socket, or -1.
    int RawConnect(const std::string& endpoint) const {
        return vantu::test::ConnectRawSocket((dir() / (endpoint + ".1.sock")).string());
    }
};

TEST_F(SocketTransportTest, EndpointDirectoryMustBeThisUsersAlone) {
    ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
    EXPECT_FALSE(IPCStartup(kSelf.c_str()));
    ASSERT_EQ(chmod(dir().c_str(), 0700), 0);

    const std::string missing = (dir() / "made").string();
    setenv("VANTU_IPC_DIR", missing.c_str(), 1);
    ASSERT_TRUE(IPCStartup(kSelf.c_str()));
    struct stat info {};
    ASSERT_EQ(stat(missing.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SocketTransportTest, SocketFileOfAHolderThatDiedIsReplaced) {
    PeerProcess holder({"1234_held", "echo"});
    ASSERT_EQ(holder.ReadLine(), "ready");
    holder.Kill();  // leaves its socket file behind
    ASSERT_TRUE(std::filesystem::exists(dir() / "1234_held.1.sock"));

    ASSERT_TRUE(IPCStartup("1234_held"));
    ASSERT_NE(ChannelCreate(kRequestChannelType), nullptr);
    const int fd = RawConnect("1234_held");
    EXPECT_GE(fd, 0) << "the file is a live listener again";
    close(fd);
}

TEST_F(SocketTransportTest, MalformedFramesCloseOnlyTheirConnection) {
    HCHANNEL channel = StartSelf();
    Waiter waiter(channel, 1000);

    using vantu::test::Frame;
    using vantu::test::FrameHeader;
    using vantu::test::HelloFrame;
    using vantu::test::kHelloFrame;
    using vantu::test::kMessageFrame;
    using vantu::test::kResponseFrame;
    // A frame with one of the two bytes after the version set, which must be 0.
    const auto withReservedByte = [](std::string frame, std::size_t at) {
        frame[at] = 1;
        return frame;
    };
    const std::string longestName(kMaxEndpointNameBytes, 'n');
    using Unit = TrafficEvent::Unit;
    // Each is reported dropped, with the name it claimed, if any, before its
    // connection closes.
    struct Case {
        const char* name;
        std::string bytes;
        DropReason reason;
        Unit unit;
        std::string peer;
        std::uint64_t length;
    } const cases[] = {
        {"unknown kind", FrameHeader(9, 1, 0), DropReason::kMalformed, Unit::kFrame, "", 0},
        {"unknown version", FrameHeader(kMessageFrame, 1, 0, 0, 7), DropReason::kMalformed, Unit::kFrame, "", 0},
        {"message before hello", vantu::test::MessageFrame(1, "x"), DropReason::kNoHello, Unit::kMessage, "", 1},
        {"message past the payload limit", FrameHeader(kMessageFrame, 1, kMaxPayloadBytes + 1), DropReason::kTooLarge,
         Unit::kMessage, "", kMaxPayloadBytes + 1},
        {"hello with a path in it", HelloFrame("../x"), DropReason::kBadHello, Unit::kHello, "../x", 4},
        {"hello for a name nobody holds", HelloFrame("9999_nobody"), DropReason::kBadHello, Unit::kHello,
         "9999_nobody", 11},
        {"hello for our own name", HelloFrame(kSelf),
         DropReason::kBadHello, Unit::kHello, kSelf, kSelf.size()},
        {"oversize hello", FrameHeader(kHelloFrame, 0, 1000), DropReason::kMalformed, Unit::kFrame, "", 0},
        {"hello one byte past the longest name", Frame(kHelloFrame, 0, longestName + "n"), DropReason::kMalformed,
         Unit::kFrame, "", 0},
        {"hello of no name", FrameHeader(kHelloFrame, 0, 0), DropReason::kMalformed, Unit::kFrame, "", 0},
        {"hello with an identifier", Frame(kHelloFrame, 3, "1000"), DropReason::kMalformed, Unit::kFrame, "", 0},
        {"hello that answers something", Frame(kHelloFrame, 0, "1000", 3), DropReason::kMalformed, Unit::kFrame, "",
         0},
        {"message without an identifier", Frame(kMessageFrame, 0, "x"), DropReason::kMalformed, Unit::kFrame, "", 0},
        {"message that answers something", Frame(kMessageFrame, 1, "x", 3), DropReason::kMalformed, Unit::kFrame, "",
         0},
        {"response without an identifier", Frame(kResponseFrame, 0, "x", 3), DropReason::kMalformed, Unit::kFrame, "",
         0},
        {"third header byte set", withReservedByte(Frame(kMessageFrame, 1, "x"), 2), DropReason::kMalformed,
         Unit::kFrame, "", 0},
        {"fourth header byte set", withReservedByte(Frame(kMessageFrame, 1, "x"), 3), DropReason::kMalformed,
         Unit::kFrame, "", 0},
        // The same fields in order: a response is heard out as far as the hello.
        {"response before hello", Frame(kResponseFrame, 1, "x", 3), DropReason::kNoHello, Unit::kMessage, "", 1},
    };
    PeerProcess bystander({"1000_app", "ask", kSelf, "still here"});
    ASSERT_EQ(bystander.ReadLine(), "ready");
    DropRecorder drops;
    for (const Case& c : cases) {
        const int fd = RawConnect(kSelf);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size())) << c.name;
        pollfd readable{fd, POLLIN, 0};
        ASSERT_EQ(poll(&readable, 1, kGenerousMs), 1) << c.name;
        char byte;
        EXPECT_EQ(read(fd, &byte, 1), 0) << c.name << ": the connection is closed";
        close(fd);
        const std::vector<SeenDrop> seen = drops.Take();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].kind, TrafficEvent::Kind::kRefused) << c.name;
        EXPECT_EQ(seen[0].reason, c.reason) << c.name << ": " << seen[0];
        EXPECT_EQ(seen[0].unit, c.unit) << c.name << ": " << seen[0];
        EXPECT_EQ(seen[0].peer, c.peer) << c.name;
        EXPECT_EQ(seen[0].length, c.length) << c.name;
    }

    // Judged before the answer, as the bystander goes once it has its reply.
    EXPECT_EQ(waiter.disconnects.load(), 0) << "connections that never said hello are no peers";
    // The bystander's connection came before the bad ones and still works.
    AnswerTheOnlyRequest(channel, waiter, "still here", "yes");
    EXPECT_EQ(bystander.ReadLine(), "reply 1 yes");
}

// A process's connections past its share are refused at once; those that
// never say hello are dropped at the deadline.
TEST_F(SocketTransportTest, SilentConnectionsAreBoundedInNumberAndTime) {
    HCHANNEL channel = StartSelf();
    DropRecorder drops;
    Waiter waiter(channel);
    std::vector<pollfd> silent;
    for (std::size_t i = 0; i <= kMaxConnectionsPerProcess; ++i) {
        const int fd = RawConnect(kSelf);
        ASSERT_GE(fd, 0);
        silent.push_back({fd, POLLIN, 0});
    }
    ASSERT_GT(poll(silent.data(), silent.size(), kGenerousMs), 0);
    for (std::size_t i = 0; i < silent.size(); ++i) {
        EXPECT_EQ(silent[i].revents != 0, i == kMaxConnectionsPerProcess)
            << i << ": only the one past this process's share goes first";
    }
    EXPECT_EQ(RefusalThenClose(silent.back().fd, kGenerousMs), Refusal::kProcessShare) << "told why";
    for (const pollfd& entry : silent) {
        EXPECT_TRUE(entry.fd == silent.back().fd || ClosesWithin(entry.fd, kGenerousMs)) << "dropped for want of a hello";
        close(entry.fd);
    }
    EXPECT_EQ(waiter.disconnects.load(), 0) << "connections that never said hello are no peers";
    // Each is reported dropped once, for its own reason.
    const std::vector<SeenDrop> seen = drops.TakeOnce(DropReason::kNoHello, kMaxConnectionsPerProcess);
    EXPECT_EQ(CountOf(seen, DropReason::kTooManyConnections), 1u);
    EXPECT_EQ(CountOf(seen, DropReason::kNoHello), kMaxConnectionsPerProcess);
    EXPECT_EQ(seen.size(), kMaxConnectionsPerProcess + 1);
    for (const SeenDrop& drop : seen) {
        EXPECT_EQ(drop.unit, TrafficEvent::Unit::kConnection) << drop;
    }
}

// A channel full of connections that never said hello makes room for a peer
// that does, by dropping the oldest of them.
TEST_F(SocketTransportTest, ACrowdThatNeverSaysHelloGivesWayToAPeerThatDoes) {
    HCHANNEL channel = StartSelf();
    std::vector<std::unique_ptr<PeerProcess>> crowd;
    DropRecorder drops;
    {
        Waiter waiter(channel);
        const std::size_t processes = kMaxConnectionsPerChannel / kMaxConnectionsPerProcess + 1;
        for (std::size_t i = 0; i < processes; ++i) {
            crowd.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{
                "crowd", "crowd", kSelf, std::to_string(kMaxConnectionsPerProcess)}));
        }
        for (const auto& process : crowd) {
            ASSERT_EQ(process->ReadLine(), "crowding");
        }
        PeerProcess app({"1000_app", "ask", kSelf, "through"});
        ASSERT_EQ(app.ReadLine(), "ready");
        AnswerTheOnlyRequest(channel, waiter, "through", "in");
        EXPECT_EQ(app.ReadLine(), "reply 1 in");
    }
    // No process passed its own share, so every newcomer found room: each
    // drop is of a silent connection, one that gave way or ran out of time.
    const std::vector<SeenDrop> seen = drops.Take();
    EXPECT_GT(CountOf(seen, DropReason::kTooManyConnections), 0u);
    for (const SeenDrop& drop : seen) {
        EXPECT_EQ(drop.unit, TrafficEvent::Unit::kConnection) << drop;
    }
}

// The endpoint lifts the soft descriptor limit to the hard one as it starts,
// so its channels' caps are as large as the system lets the process be.
TEST_F(SocketTransportTest, StartingRaisesTheDescriptorLimitToTheHardOne) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max < 512) {
        GTEST_SKIP() << "no finite hard limit to rise to";
    }
    const rlimit lowered{256, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    (void)StartSelf();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, limit.rlim_max);
}

// With no descriptor left for an accept, the pending peer keeps the listener
// readable; the leader rests it instead of trying again at once, and takes
// the peer once descriptors are back.
TEST_F(SocketTransportTest, AcceptShortOfDescriptorsRestsInsteadOfSpinning) {
    HCHANNEL channel = StartSelf();
    // Once before descriptors run out: the sanitizer builds check each call
    // site of a wait the first time, and that check takes a descriptor.
    EXPECT_EQ(ChannelWaitForEvent(channel, 1), kChannelEventTimeout);
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit exhausted = original;
    exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &exhausted), 0);

    const std::string path = (dir() / (kSelf + ".1.sock")).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const bool connected = connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    timespec before{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    const std::int32_t result = ChannelWaitForEvent(channel, 500);
    timespec after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_TRUE(connected);
    EXPECT_EQ(result, kChannelEventTimeout);
    const double busyMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(busyMs, 250.0) << "a 500 ms wait kept a core busy";

    // Taken once the rest is over: a malformed frame closes it.
    const std::string malformed = vantu::test::FrameHeader(9, 0, 0);
    ASSERT_EQ(write(client, malformed.data(), malformed.size()), static_cast<ssize_t>(malformed.size()));
    bool closed = false;
    for (int i = 0; i < kGenerousMs / 100 && !closed; ++i) {
        (void)ChannelWaitForEvent(channel, 100);
        closed = ClosesWithin(client, 0);
    }
    EXPECT_TRUE(closed);
    close(client);
}

TEST_F(SocketTransportTest, LargeMessageThatStopsHalfwayIsDroppedInTime) {
    HCHANNEL channel = StartSelf();
    DropRecorder drops;
    PeerProcess slow({"1000_slow", "partial", kSelf});
    ASSERT_EQ(slow.ReadLine(), "ready");
    // Its write of half a message finishes only as this side reads it.
    ASSERT_EQ(WaitEvent(channel), kChannelEventDisconnect);
    EXPECT_EQ(slow.ReadLine(), "half");
    DisconnectInfo info{};
    ASSERT_TRUE(ChannelGetDisconnect(channel, &info));
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes), "1000_slow");
    EXPECT_EQ(slow.ReadLine(), "closed");
    EXPECT_EQ(ChannelGetRecvPacket(channel), nullptr);
    const std::vector<SeenDrop> seen = drops.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].reason, DropReason::kTooSlow) << seen[0];
    EXPECT_EQ(seen[0].peer, "1000_slow");
    EXPECT_EQ(seen[0].length, kMaxPayloadBytes);
}

// With the queue full the leader reads no peer; the fetch that makes room
// wakes it in its wait, though no offer was refused: the queue filled to the
// last packet, and the late peer's second message came after.
TEST_F(SocketTransportTest, AFetchFromAFullQueueWakesTheWaitingLeader) {
    HCHANNEL channel = StartSelf();
    std::vector<std::unique_ptr<PeerProcess>> floods;
    {
        Waiter waiter(channel, kGenerousMs * 3);
        auto waitFor = [&](int count) {
            for (int i = 0; i < kGenerousMs / 10 && waiter.packets.load() < count; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            return waiter.packets.load();
        };
        PeerProcess late({"2000_late", "twice", kSelf});
        ASSERT_EQ(late.ReadLine(), "ready");
        ASSERT_EQ(waitFor(1), 1);
        // Shares that fill the queue to exactly its size with the late peer's first.
        std::size_t left = kMaxQueuedPackets - 1;
        for (std::size_t i = 0; left > 0; ++i) {
            const std::size_t count = std::min<std::size_t>(left, kMaxQueuedPacketsPerPeer);
            floods.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{
                std::to_string(1000 + i) + "_flood", "burst", kSelf, std::to_string(count)}));
            left -= count;
        }
        ASSERT_EQ(waitFor(static_cast<int>(kMaxQueuedPackets)), static_cast<int>(kMaxQueuedPackets));
        ASSERT_EQ(late.ReadLine(), "sent");
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(waiter.packets.load(), static_cast<int>(kMaxQueuedPackets)) << "a full queue takes no more";
        DestroySharePacket(ChannelGetRecvPacket(channel));
        EXPECT_EQ(waitFor(static_cast<int>(kMaxQueuedPackets) + 1), static_cast<int>(kMaxQueuedPackets) + 1);
        ChannelClose(channel);
    }
}

// Large messages of all peers together hold at most the channel's room; one
// more is not read until a peer that stopped halfway is dropped.
TEST_F(SocketTransportTest, ALargeMessageWaitsWhileTheChannelsRoomIsHeld) {
    DropRecorder drops;
    HCHANNEL channel = StartSelf();
    Waiter waiter(channel);
    std::vector<std::unique_ptr<PeerProcess>> holders;
    for (std::size_t i = 0; i < kMaxReceiveBytesPerChannel / kMaxPayloadBytes; ++i) {
        holders.push_back(std::make_unique<PeerProcess>(
            std::vector<std::string>{std::to_string(1000 + i) + "_slow", "partial", kSelf}));
        ASSERT_EQ(holders.back()->ReadLine(), "ready");
        ASSERT_EQ(holders.back()->ReadLine(), "half") << i;
    }
    PeerProcess last({"2000_slow", "partial", kSelf});
    ASSERT_EQ(last.ReadLine(), "ready");
    // Its half is more than the socket holds, so its write ends only once
    // this side reads it, and that waits for room.
    ASSERT_EQ(last.ReadLine(), "half");
    // The leader reports a holder's drop before it gives the room back, so
    // the report is there by now; the waiter hears of the disconnect later.
    const std::vector<SeenDrop> seen = drops.Take();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [](const SeenDrop& drop) { return drop.reason == DropReason::kTooSlow; }))
        << "read before any holder gave its room back";
}

// Chunks a peer that does not read takes without passing its own bound: what
// the system holds for it, then a queue a frame short of full.
constexpr int kChunksWithinBound = 33;
constexpr std::size_t kChunkBytes = 64 * 1024;

// Peers that do not read share one bound on the channel's queued bytes: once
// it is full, filling a later one within its own bound cuts an earlier one
// off, the largest holder, though nothing was sent to that one meanwhile.
TEST_F(SocketTransportTest, SlowPeersShareTheChannelsOutboundRoom) {
    HCHANNEL channel = StartSelf();
    DropRecorder drops;
    const std::size_t peers = kMaxOutboundBytesPerChannel / kMaxOutboundBytesPerConnection + 3;
    std::vector<std::unique_ptr<PeerProcess>> deaf;
    const std::string chunk(kChunkBytes, 'x');
    std::size_t earlierCut = 0;
    for (std::size_t i = 0; i < peers; ++i) {
        const std::string name = std::to_string(1000 + i) + "_deaf";
        deaf.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{name, "deaf"}));
        ASSERT_EQ(deaf.back()->ReadLine(), "ready");
        for (int sent = 0; sent < kChunksWithinBound; ++sent) {
            ASSERT_NE(ChannelSend(channel, name.c_str(), chunk.data(), static_cast<std::uint32_t>(chunk.size())), 0)
                << name << " refused within its own bound, chunk " << sent;
        }
        for (const SeenDrop& drop : drops.Take()) {
            EXPECT_NE(drop.peer, name) << drop;
            earlierCut += drop.reason == DropReason::kPeerNotReading ? 1 : 0;
        }
    }
    EXPECT_GT(earlierCut, 0u) << "the channel's room ran out before the peers' own bounds";
}

// A sender that ends cleanly keeps its lock file while the receiver may still
// check its hello against it: having read the bytes is not having checked
// them, and only a peer that wrote back has surely done so. The receiver here
// is this test below the library, holding a name as an endpoint does: it
// reads every byte and has checked nothing when the sender ends.
TEST_F(SocketTransportTest, ASenderThatNeverHeardBackLeavesItsNameToBeChecked) {
    const std::string receiver = "1000_raw";
    const int lock = open((dir() / (receiver + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const std::string pid = std::to_string(getpid());
    ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &whole), 0);
    ASSERT_EQ(pwrite(lock, pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const std::string path = (dir() / (receiver + ".1.sock")).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    const std::filesystem::path go = dir() / "go";
    PeerProcess sender({"1000_app", "leavelater", receiver, go.string()});
    ASSERT_EQ(sender.ReadLine(), "ready");
    ASSERT_EQ(sender.ReadLine(), "sent");
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    const std::string expected = vantu::test::HelloFrame("1000_app") + vantu::test::MessageFrame(1, "0");
    std::string received;
    char chunk[256];
    for (pollfd readable{connection, POLLIN, 0}; received.size() < expected.size() &&
                                                 poll(&readable, 1, kGenerousMs) == 1;) {
        const ssize_t got = read(connection, chunk, sizeof(chunk));
        if (got <= 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_EQ(received.substr(0, 24), expected.substr(0, 24)) << "the hello";

    std::ofstream(go.string()).put('g');
    EXPECT_EQ(sender.ReadLine(), "left");
    EXPECT_TRUE(sender.WaitForExit());
    EXPECT_TRUE(std::filesystem::exists(dir() / "1000_app.lock")) << "gone while the receiver may still check the hello";
    close(connection);
    close(listener);
    close(lock);
}

// The target's listener takes no connection: the first send fails within
// its short bound instead of waiting for the backlog.
TEST_F(SocketTransportTest, FirstSendToAFullBacklogFailsAtOnce) {
    HCHANNEL channel = StartSelf();
    PeerProcess stuck({"1234_stuck", "stuck"});
    ASSERT_EQ(stuck.ReadLine(), "stuck");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(ChannelSend(channel, "1234_stuck", "x", 1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms) << "far longer than its bound, far shorter than a wait";
}

// A process that let its name go keeps its connection; what is sent under
// the name goes to the name's next holder or nowhere, never down that
// connection.
TEST_F(SocketTransportTest, MessagesGoOnlyToTheProcessThatHoldsTheNameNow) {
    HCHANNEL channel = StartSelf();
    PeerProcess former({"1000_app", "forsake", kSelf});
    ASSERT_EQ(former.ReadLine(), "released");
    ASSERT_EQ(WaitEvent(channel), kChannelEventPacket);
    SharePacket* request = ChannelGetRecvPacket(channel);
    ASSERT_NE(request, nullptr);
    EXPECT_STREQ(request->senderName, "1000_app");
    EXPECT_EQ(ChannelSendResponse(channel, "1000_app", "late", 4, request->requestId), 0) << "nobody holds the name";
    DestroySharePacket(request);

    PeerProcess next({"1000_app", "echo"});
    ASSERT_EQ(next.ReadLine(), "ready");
    const std::int32_t id = ChannelSend(channel, "1000_app", "ping", 4);
    ASSERT_NE(id, 0);
    ASSERT_EQ(WaitEvent(channel), kChannelEventPacket);
    SharePacket* reply = ChannelGetRecvPacket(channel);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(IPCPacketRespondsTo(reply), id);
    EXPECT_EQ(PayloadOf(reply), "ping");
    DestroySharePacket(reply);
    EXPECT_EQ(former.ReadLine(200), "") << "the former holder got something";
}

TEST_F(SocketTransportTest, AResponseGoesBackOnTheConnectionItsRequestCameOn) {
    HCHANNEL channel = StartSelf();
    PeerProcess pair({"1000_pair", "pair", kSelf});
    ASSERT_EQ(pair.ReadLine(), "asked");
    // Answered newest first, so that neither connection gets its response
    // for being the first or the last one made, nor for its latest request.
    std::vector<std::int32_t> asked;
    while (asked.size() < 3) {
        ASSERT_EQ(WaitEvent(channel), kChannelEventPacket);
        SharePacket* request = ChannelGetRecvPacket(channel);
        ASSERT_NE(request, nullptr);
        asked.push_back(request->requestId);
        DestroySharePacket(request);
    }
    for (auto id = asked.rbegin(); id != asked.rend(); ++id) {
        EXPECT_NE(ChannelSendResponse(channel, "1000_pair", "ok", 2, *id), 0);
    }
    std::vector<std::string> answers = {pair.ReadLine(), pair.ReadLine(), pair.ReadLine()};
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"connection 1 answers 1", "connection 2 answers 2",
                                                 "connection 2 answers 3"}));
}

// Sends take the holder from the lock file only when it changed. A holder
// killed leaves its file as it was; the next holder writes its pid into the
// same file, and the send after that goes to it: once the first holder was
// remembered (its file long unchanged), and when the new holder's file keeps
// the time the first one's had, as a change within the file system's clock
// tick does.
TEST_F(SocketTransportTest, ASendFollowsTheNameToItsNextHolderInTheSameFile) {
    struct Case {
        const char* name;
        bool settled;
    };
    HCHANNEL channel = StartSelf();
    for (const Case c : {Case{"1000_remembered", true}, Case{"1000_tick", false}}) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path lock = dir() / (std::string(c.name) + ".lock");
        const auto ping = [&](const char* who) {
            const std::int32_t id = ChannelSend(channel, c.name, "ping", 4);
            ASSERT_NE(id, 0) << who;
            std::int32_t event = WaitEvent(channel);
            while (event == kChannelEventDisconnect) {  // the killed holder's
                event = WaitEvent(channel);
            }
            ASSERT_EQ(event, kChannelEventPacket) << who;
            SharePacket* reply = ChannelGetRecvPacket(channel);
            ASSERT_NE(reply, nullptr) << who;
            EXPECT_EQ(IPCPacketRespondsTo(reply), id) << who;
            DestroySharePacket(reply);
        };
        struct stat first {};
        {
            PeerProcess holder({c.name, "echo"});
            ASSERT_EQ(holder.ReadLine(), "ready");
            if (c.settled) {
                const timespec past[2] = {{time(nullptr) - 5, 0}, {time(nullptr) - 5, 0}};
                ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), past, 0), 0);
            }
            ping("the first holder");
            ASSERT_EQ(stat(lock.c_str(), &first), 0);
            holder.Kill();
        }
        PeerProcess next({c.name, "echo"});
        ASSERT_EQ(next.ReadLine(), "ready");
        struct stat now {};
        ASSERT_EQ(stat(lock.c_str(), &now), 0);
        ASSERT_EQ(now.st_ino, first.st_ino) << "the next holder took the same file";
        if (!c.settled) {
            const timespec kept[2] = {first.st_atim, first.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), kept, 0), 0);
        }
        ping("the next holder");
    }
}

// Discovery clears, in one pass, the files of every name that nobody has
// held for the grace: its lock file and its channel sockets, and no other
// name's. A name left lately, and a name held, keep theirs.
TEST_F(SocketTransportTest, DiscoveryClearsTheFilesOfNamesLeftStale) {
    struct Case {
        std::string name;
        bool held;
        bool old;
        bool kept;
    };
    const Case cases[] = {
        {"1000_old", true, true, true},
        {"1000_old.2", false, true, false},  // its sockets begin as 1000_old's do
        {"1000_old3", false, true, false},
        {"1000_lately", false, false, true},
        {"1000_held", true, true, true},
    };
    std::vector<int> locks;
    for (const Case& c : cases) {
        const std::filesystem::path lock = dir() / (c.name + ".lock");
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << c.name;
        locks.push_back(fd);
        ASSERT_EQ(write(fd, "1", 1), 1);
        if (c.held) {
            flock whole{};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0) << c.name;
        }
        for (const char* channel : {".1.sock", ".33.sock"}) {
            std::ofstream(dir() / (c.name + channel)).put('s');
        }
        if (c.old) {
            const timespec past[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), past, 0), 0) << c.name;
        }
    }
    const LiveEndpoints found = FindLiveEndpoints("1000_");
    EXPECT_TRUE(found.problem.empty()) << found.problem;
    for (const Case& c : cases) {
        for (const char* file : {".lock", ".1.sock", ".33.sock"}) {
            EXPECT_EQ(std::filesystem::exists(dir() / (c.name + file)), c.kept) << c.name << file;
        }
    }
    ASSERT_EQ(found.endpoints.size(), 2u);
    EXPECT_EQ(found.endpoints[0].name, "1000_held");
    EXPECT_EQ(found.endpoints[1].name, "1000_old");
    for (const int fd : locks) {
        close(fd);
    }
}

// A live peer that closed its connection (as a host cuts a slow app off)
// has every message it wrote read, however many.
TEST_F(SocketTransportTest, EverythingALivePeerWroteBeforeItClosedIsRead) {
    HCHANNEL channel = StartSelf();
    DropRecorder drops;
    constexpr int kSent = 2000;
    PeerProcess closer({"1000_closer", "flood", kSelf, "1", std::to_string(kSent), "close"});
    ASSERT_EQ(closer.ReadLine(), "sent " + std::to_string(kSent));
    int delivered = 0;
    for (std::int32_t event; delivered < kSent && (event = WaitEvent(channel)) != kChannelEventTimeout;) {
        if (event == kChannelEventPacket) {
            SharePacket* packet = ChannelGetRecvPacket(channel);
            ASSERT_NE(packet, nullptr);
            ++delivered;
            DestroySharePacket(packet);
        }
    }
    EXPECT_EQ(delivered, kSent);
    EXPECT_EQ(CountOf(drops.Take(), DropReason::kPeerGone), 0u);
}

// A process's share of the queue and its turn at fetches are the same over
// however many connections it floods on: a second process gets in at once
// and is fetched within one of the flood's packets.
TEST_F(SocketTransportTest, AProcessGainsNoShareOrTurnsByOpeningMoreConnections) {
    HCHANNEL channel = StartSelf();
    const std::string connections = std::to_string(kMaxConnectionsPerProcess / 2);
    PeerProcess flood({"1000_flood", "flood", kSelf, connections, "64", "stay"});
    ASSERT_EQ(flood.ReadLine(), "sent " + std::to_string(kMaxConnectionsPerProcess / 2 * 64));
    for (std::uint32_t i = 0; i < kMaxQueuedPacketsPerPeer; ++i) {
        ASSERT_EQ(WaitEvent(channel), kChannelEventPacket) << i;
    }
    EXPECT_EQ(ChannelWaitForEvent(channel, 100), kChannelEventTimeout)
        << "one process fills only its share, whatever its connections";
    PeerProcess app({"1001_app", "ask", kSelf, "mine"});
    ASSERT_EQ(app.ReadLine(), "ready");
    ASSERT_EQ(WaitEvent(channel), kChannelEventPacket);
    const std::vector<std::string> senders = FetchSenders(channel, 2);
    EXPECT_NE(std::find(senders.begin(), senders.end(), "1001_app"), senders.end())
        << testing::PrintToString(senders);
}

// Floods of more processes than the queue has shares for fill it to its
// bound, and no further; a process with nothing queued still gets in at once.
TEST_F(SocketTransportTest, FloodsFillTheQueueToItsBoundYetANewcomerGetsIn) {
    HCHANNEL channel = StartSelf();
    const auto floods = FloodProcesses();
    const std::uint32_t queued = CountArrivals(channel);
    // Each flood that had nothing queued when the bound was reached got one
    // packet past it.
    EXPECT_GE(queued, kMaxQueuedPackets);
    EXPECT_LT(queued, kMaxQueuedPackets + floods.size());
    PeerProcess app({"1999_app", "ask", kSelf, "mine"});
    ASSERT_EQ(app.ReadLine(), "ready");
    ASSERT_EQ(ChannelWaitForEvent(channel, kGenerousMs), kChannelEventPacket) << "no fetch made room for it";
}

// A process that exits right after its sends still writes what they queued
// beyond what the socket took, while its peer reads.
TEST_F(SocketTransportTest, AProcessThatExitsStillWritesWhatItsSendsQueued) {
    HCHANNEL channel = StartSelf();
    PeerProcess heavy({"1000_heavy", "heavyexit", kSelf, "2"});
    ASSERT_EQ(heavy.ReadLine(), "ready");
    int whole = 0;
    for (std::int32_t event; whole < 2 && (event = WaitEvent(channel)) != kChannelEventTimeout;) {
        if (event != kChannelEventPacket) {
            continue;
        }
        SharePacket* packet = ChannelGetRecvPacket(channel);
        ASSERT_NE(packet, nullptr);
        whole += packet->payloadLength == kMaxPayloadBytes ? 1 : 0;
        DestroySharePacket(packet);
    }
    EXPECT_EQ(whole, 2) << "what the sends queued went with the process";
    EXPECT_TRUE(heavy.WaitForExit());
}

// A peer with nothing queued is read on a connection it opened long before
// the floods filled the queue: its room is its own, not what the queue has
// left. (A newcomer's first message comes in with its hello, when the
// connection is accepted; this one's comes later.)
TEST_F(SocketTransportTest, APeerWithNothingQueuedIsReadWhileFloodsFillTheQueue) {
    HCHANNEL channel = StartSelf();
    const std::filesystem::path go = dir() / "go";
    PeerProcess early({"1999_early", "sendlater", kSelf, go.string()});
    ASSERT_EQ(early.ReadLine(), "ready");
    ASSERT_EQ(early.ReadLine(), "sent");
    ASSERT_EQ(WaitEvent(channel), kChannelEventPacket);
    ASSERT_EQ(FetchSenders(channel, 1), std::vector<std::string>{"1999_early"});
    const auto floods = FloodProcesses();
    ASSERT_GE(CountArrivals(channel), kMaxQueuedPackets);
    std::ofstream(go.string()).put('g');
    ASSERT_EQ(early.ReadLine(), "sent again");
    EXPECT_EQ(ChannelWaitForEvent(channel, kGenerousMs), kChannelEventPacket)
        << "the early peer's message waited for the floods' to be fetched";
}

// A peer that filled its connection and died is read only to its last
// messages; the rest is one drop of its bytes, and the peer's going is
// still reported.
TEST_F(SocketTransportTest, WhatAPeerThatHungUpLeftIsReadOnlyToItsLastMessages) {
    HCHANNEL channel = StartSelf();
    DropRecorder drops;
    constexpr int kSent = 2000;
    {
        PeerProcess gone({"1000_gone", "flood", kSelf, "1", std::to_string(kSent), "leave"});
        ASSERT_EQ(gone.ReadLine(), "sent " + std::to_string(kSent));
        ASSERT_TRUE(gone.WaitForExit());
    }
    int delivered = 0;
    bool disconnected = false;
    // A wait reports the disconnect before the packets still queued.
    for (std::int32_t event;
         (event = disconnected ? ChannelWaitForEvent(channel, 100) : WaitEvent(channel)) != kChannelEventTimeout;) {
        if (event == kChannelEventDisconnect) {
            disconnected = true;
            continue;
        }
        ASSERT_EQ(event, kChannelEventPacket);
        SharePacket* packet = ChannelGetRecvPacket(channel);
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->requestId, delivered + 1) << "in order, none skipped";
        ++delivered;
        DestroySharePacket(packet);
    }
    // Its share was full when the leader saw it go.
    EXPECT_GE(delivered, static_cast<int>(kMaxMessagesAfterHangUp));
    EXPECT_LE(delivered, static_cast<int>(kMaxQueuedPacketsPerPeer + kMaxMessagesAfterHangUp));
    const std::vector<SeenDrop> seen = drops.TakeOnce(DropReason::kPeerGone);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].peer, "1000_gone");
    EXPECT_EQ(seen[0].length, (kSent - delivered) * vantu::test::MessageFrame(1, "m").size())
        << "every byte it left is counted";
}

// A process that connects and closes in a loop is refused past its burst
// before anything of its connections is read, and gets in again once its
// rate allows.
TEST_F(SocketTransportTest, AProcessThatConnectsTooOftenIsRefusedPastItsBurst) {
    HCHANNEL channel = StartSelf();
    DropRecorder drops;
    constexpr int kConnects = static_cast<int>(kConnectBurstPerProcess) + 16;
    // Two connects' worth of its rate.
    const int pauseMs = static_cast<int>(2000 / kConnectsPerProcessPerSecond);
    PeerProcess churn({"1000_churn", "churn", kSelf, std::to_string(kConnects), std::to_string(pauseMs)});
    int disconnects = 0;
    {
        // The channel accepts as the peer connects, as a host's worker does.
        Waiter waiter(channel);
        ASSERT_EQ(churn.ReadLine(), "churned");
        ASSERT_EQ(churn.ReadLine(), "again");
        std::this_thread::sleep_for(100ms);
        disconnects = waiter.disconnects.load();
    }
    std::vector<std::string> delivered;
    const auto fetch = [&] {
        while (SharePacket* packet = ChannelGetRecvPacket(channel)) {
            delivered.push_back(PayloadOf(packet));
            DestroySharePacket(packet);
        }
    };
    fetch();
    for (std::int32_t event; (event = ChannelWaitForEvent(channel, 300)) != kChannelEventTimeout;) {
        fetch();
        disconnects += event == kChannelEventDisconnect;
    }
    const std::vector<SeenDrop> seen = drops.Take();
    const auto paced = static_cast<int>(CountOf(seen, DropReason::kConnectingTooOften));
    // Past its pace, or past its share while its closed connections wait
    // to be read.
    const auto admitted = static_cast<int>(delivered.size() + CountOf(seen, DropReason::kTooManyConnections));
    EXPECT_GE(admitted, static_cast<int>(kConnectBurstPerProcess) + 1) << "the whole burst and the late one";
    EXPECT_GT(paced, 0);
    EXPECT_EQ(admitted + paced, kConnects + 1) << "each connect is let in or reported refused";
    EXPECT_EQ(disconnects, static_cast<int>(delivered.size())) << "only those read were heard of";
    EXPECT_NE(std::find(delivered.begin(), delivered.end(), "late"), delivered.end()) << "the rate lets it in again";
    for (const SeenDrop& drop : seen) {
        EXPECT_EQ(drop.unit, TrafficEvent::Unit::kConnection) << drop;
    }
}

}  // namespace
}  // namespace vantu::ipc::transport_test
