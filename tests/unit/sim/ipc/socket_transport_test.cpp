// The socket transport between this process and ipc_peer processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/ipc.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/test_controls.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace test = vantuipc::test;

constexpr int kGenerousMs = 20000;
const std::string kSelf = "5678_tester";

// A running ipc_peer with its standard output on a pipe.
class Peer {
public:
    explicit Peer(std::vector<std::string> args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        args.insert(args.begin(), VANTUIPC_PEER_PATH);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VANTUIPC_PEER_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Peer() {
        Kill(SIGKILL);
        close(out_);
    }

    // The next line of output without its line end, or "" after the timeout.
    std::string ReadLine(int timeoutMs = kGenerousMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                return "";
            }
            char chunk[256];
            const ssize_t got = read(out_, chunk, sizeof(chunk));
            if (got <= 0) {
                return "";
            }
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    void Kill(int signal) {
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

class SocketTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantuipc-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("VANTU_IPC_DIR", dir_.c_str(), 1);
        ASSERT_TRUE(test::Reset(test::Transport::kSockets));
    }
    void TearDown() override {
        EXPECT_TRUE(test::Reset(test::Transport::kSockets));
        unsetenv("VANTU_IPC_DIR");
        std::filesystem::remove_all(dir_);
    }

    HCHANNEL StartSelf() {
        EXPECT_TRUE(IPCStartup(kSelf.c_str()));
        HCHANNEL channel = ChannelCreate(kRequestChannelType);
        EXPECT_NE(channel, nullptr);
        return channel;
    }

    // Waits for one event, skipping timeouts, up to the generous bound.
    static std::int32_t WaitEvent(HCHANNEL channel) {
        for (int i = 0; i < kGenerousMs / 1000; ++i) {
            const std::int32_t result = ChannelWaitForEvent(channel, 1000);
            if (result != vantuipc::kChannelEventTimeout) {
                return result;
            }
        }
        return vantuipc::kChannelEventTimeout;
    }

    // A raw client connected to an endpoint's channel 1 socket.
    int RawConnect(const std::string& endpoint) const {
        const std::string path = dir_ + "/" + endpoint + ".1.sock";
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, path.size());
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    std::string dir_;
};

std::string PayloadOf(const SharePacket* packet) {
    return std::string(reinterpret_cast<const char*>(packet->payload), packet->payloadLength);
}

TEST_F(SocketTransportTest, EndpointDirectoryMustBeThisUsersAlone) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    EXPECT_FALSE(IPCStartup(kSelf.c_str()));
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);

    const std::string missing = dir_ + "/made";
    setenv("VANTU_IPC_DIR", missing.c_str(), 1);
    ASSERT_TRUE(IPCStartup(kSelf.c_str()));
    struct stat info {};
    ASSERT_EQ(stat(missing.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SocketTransportTest, RequestAndResponseCrossBetweenProcesses) {
    Peer echo({"1234_echo", "echo"});
    ASSERT_EQ(echo.ReadLine(), "ready");
    HCHANNEL channel = StartSelf();

    const std::string large(vantuipc::kMaxPayloadBytes, 'L');
    for (const std::string& text : {std::string("hello"), large, std::string()}) {
        const std::int32_t id =
            ChannelSend(channel, "1234_echo", text.data(), static_cast<std::uint32_t>(text.size()));
        ASSERT_NE(id, 0);
        ASSERT_EQ(WaitEvent(channel), kChannelEventPacket);
        SharePacket* reply = ChannelGetRecvPacket(channel);
        ASSERT_NE(reply, nullptr);
        EXPECT_STREQ(reply->senderName, "1234_echo");
        EXPECT_TRUE(IPCPacketIsResponse(reply));
        EXPECT_EQ(IPCPacketRespondsTo(reply), id);
        EXPECT_EQ(PayloadOf(reply), text);
        DestroySharePacket(reply);
    }

    // The other way: a peer connects to us, and our response reaches it.
    Peer app({"1000_app", "ask", kSelf, "getinfo"});
    ASSERT_EQ(app.ReadLine(), "ready");
    ASSERT_EQ(WaitEvent(channel), kChannelEventPacket);
    SharePacket* request = ChannelGetRecvPacket(channel);
    ASSERT_NE(request, nullptr);
    EXPECT_STREQ(request->senderName, "1000_app");
    EXPECT_FALSE(IPCPacketIsResponse(request));
    EXPECT_EQ(PayloadOf(request), "getinfo");
    EXPECT_NE(ChannelSendResponse(channel, request->senderName, "info", 4, request->requestId), 0);
    DestroySharePacket(request);
    EXPECT_EQ(app.ReadLine(), "reply 1 info");
}

// The plug-in's threads on the socket transport: a worker leads the wait and
// reads the socket while another thread sends on the same connection and
// fetches; closing then wakes the worker inside its poll.
TEST_F(SocketTransportTest, WorkerReadsWhileAnotherThreadSendsFetchesAndCloses) {
    Peer echo({"1234_echo", "echo"});
    ASSERT_EQ(echo.ReadLine(), "ready");
    HCHANNEL channel = StartSelf();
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
    constexpr int kMessages = 100;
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
    EXPECT_EQ(last.load(), vantuipc::kChannelEventClosed);
}

TEST_F(SocketTransportTest, NameIsRefusedWhileLiveAndTakenOverWhenStale) {
    Peer holder({"1234_held", "echo"});
    ASSERT_EQ(holder.ReadLine(), "ready");
    EXPECT_FALSE(IPCStartup("1234_held"));
    EXPECT_FALSE(IPCIsActive());

    holder.Kill(SIGKILL);  // leaves its socket file behind
    ASSERT_TRUE(std::filesystem::exists(dir_ + "/1234_held.1.sock"));
    ASSERT_TRUE(IPCStartup("1234_held"));
    HCHANNEL channel = ChannelCreate(kRequestChannelType);
    ASSERT_NE(channel, nullptr);

    Peer app({"1000_app", "ask", "1234_held", "ping"});
    ASSERT_EQ(app.ReadLine(), "ready");
    ASSERT_EQ(WaitEvent(channel), kChannelEventPacket);
    SharePacket* request = ChannelGetRecvPacket(channel);
    ASSERT_NE(request, nullptr);
    EXPECT_STREQ(request->senderName, "1000_app");
    DestroySharePacket(request);
}

TEST_F(SocketTransportTest, PeerThatDiesIsReportedAsADisconnect) {
    Peer echo({"1234_echo", "echo"});
    ASSERT_EQ(echo.ReadLine(), "ready");
    HCHANNEL channel = StartSelf();
    ASSERT_NE(ChannelSend(channel, "1234_echo", "x", 1), 0);
    ASSERT_EQ(WaitEvent(channel), kChannelEventPacket);
    DestroySharePacket(ChannelGetRecvPacket(channel));

    echo.Kill(SIGKILL);
    EXPECT_EQ(WaitEvent(channel), kChannelEventDisconnect);
    DisconnectInfo info{};
    ASSERT_TRUE(ChannelGetDisconnect(channel, &info));
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes), "1234_echo");
    EXPECT_EQ(ChannelSend(channel, "1234_echo", "x", 1), 0) << "nobody is there any more";
    EXPECT_EQ(ChannelWaitForEvent(channel, 50), vantuipc::kChannelEventTimeout);
}

TEST_F(SocketTransportTest, MalformedFramesCloseOnlyTheirConnection) {
    HCHANNEL channel = StartSelf();
    std::atomic<bool> stop{false};
    std::atomic<int> disconnects{0};
    std::atomic<int> packets{0};
    std::thread waiter([&] {
        while (!stop) {
            const std::int32_t result = ChannelWaitForEvent(channel, 1000);
            disconnects += result == kChannelEventDisconnect;
            packets += result == kChannelEventPacket;
        }
    });

    auto header = [](std::uint8_t kind, std::uint8_t version, std::int32_t id, std::uint32_t length) {
        std::string bytes(16, '\0');
        bytes[0] = static_cast<char>(kind);
        bytes[1] = static_cast<char>(version);
        std::memcpy(&bytes[4], &id, 4);
        std::memcpy(&bytes[12], &length, 4);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"unknown kind", header(9, 1, 1, 0)},
        {"unknown version", header(2, 7, 1, 0)},
        {"message before hello", header(2, 1, 1, 1) + "x"},
        {"hello with a path in it", header(1, 1, 0, 4) + "../x"},
        {"hello for a name nobody holds", header(1, 1, 0, 11) + "9999_nobody"},
        {"hello for our own name", header(1, 1, 0, static_cast<std::uint32_t>(kSelf.size())) + kSelf},
        {"oversize hello", header(1, 1, 0, 1000)},
    };
    Peer bystander({"1000_app", "ask", kSelf, "still here"});
    ASSERT_EQ(bystander.ReadLine(), "ready");
    for (const Case& c : cases) {
        const int fd = RawConnect(kSelf);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size())) << c.name;
        pollfd readable{fd, POLLIN, 0};
        ASSERT_EQ(poll(&readable, 1, kGenerousMs), 1) << c.name;
        char byte;
        EXPECT_EQ(read(fd, &byte, 1), 0) << c.name << ": the connection is closed";
        close(fd);
    }

    // The bystander's connection came before the bad ones and still works.
    for (int i = 0; i < kGenerousMs / 10 && packets.load() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    stop = true;
    waiter.join();
    ASSERT_EQ(packets.load(), 1);
    SharePacket* request = ChannelGetRecvPacket(channel);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(PayloadOf(request), "still here");
    EXPECT_NE(ChannelSendResponse(channel, request->senderName, "yes", 3, request->requestId), 0);
    DestroySharePacket(request);
    EXPECT_EQ(bystander.ReadLine(), "reply 1 yes");
    EXPECT_EQ(disconnects.load(), 0) << "connections that never said hello are no peers";
}

TEST_F(SocketTransportTest, PeerThatStopsReadingFailsASendInBoundedTime) {
    Peer deaf({"1234_deaf", "deaf"});
    ASSERT_EQ(deaf.ReadLine(), "ready");
    HCHANNEL channel = StartSelf();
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
}

TEST_F(SocketTransportTest, MessagesOfASenderThatHasEndedAreStillDelivered) {
    HCHANNEL channel = StartSelf();
    {
        Peer burst({"1000_gone", "burst", kSelf, "3"});
        ASSERT_EQ(burst.ReadLine(), "ready");
        ASSERT_EQ(burst.ReadLine(), "sent 3");
        ASSERT_EQ(burst.ReadLine(), "") << "the sender has ended before anything was read";
        burst.Kill(SIGKILL);
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(WaitEvent(channel), kChannelEventPacket) << i;
        SharePacket* packet = ChannelGetRecvPacket(channel);
        ASSERT_NE(packet, nullptr);
        EXPECT_STREQ(packet->senderName, "1000_gone");
        EXPECT_EQ(PayloadOf(packet), std::to_string(i));
        DestroySharePacket(packet);
    }
}

TEST_F(SocketTransportTest, FullQueueHoldsPeersBackWithoutLosingMessages) {
    HCHANNEL channel = StartSelf();
    constexpr int kMessages = 1000;
    Peer burst({"1000_app", "burst", kSelf, std::to_string(kMessages)});
    ASSERT_EQ(burst.ReadLine(), "ready");

    // Let the queue fill before fetching anything.
    for (std::uint32_t i = 0; i < vantuipc::kMaxQueuedPackets; ++i) {
        ASSERT_EQ(WaitEvent(channel), kChannelEventPacket) << i;
    }
    int next = 0;
    auto drain = [&] {
        while (SharePacket* packet = ChannelGetRecvPacket(channel)) {
            EXPECT_EQ(PayloadOf(packet), std::to_string(next));
            ++next;
            DestroySharePacket(packet);
        }
    };
    drain();
    EXPECT_EQ(next, static_cast<int>(vantuipc::kMaxQueuedPackets));
    while (next < kMessages && WaitEvent(channel) == kChannelEventPacket) {
        drain();
    }
    EXPECT_EQ(next, kMessages);
    EXPECT_EQ(burst.ReadLine(), "sent " + std::to_string(kMessages));
}

}  // namespace
