// What only the socket transport has: its directory's mode, its socket files
// and a byte stream that a raw client can fill with malformed frames.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "host/ipc.h"
#include "peer_process.h"
#include "sim/ipc/test_controls.h"
#include "transport_fixture.h"

namespace vantuipc::transport_test {
namespace {

using namespace std::chrono_literals;

class SocketTransportTest : public TransportFixture {
protected:
    SocketTransportTest() : TransportFixture(test::Transport::kSockets) {}

    // A raw client connected to an endpoint's channel 1 socket, or -1.
    int RawConnect(const std::string& endpoint) const {
        const std::string path = (dir() / (endpoint + ".1.sock")).string();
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
    PeerProcess bystander({"1000_app", "ask", kSelf, "still here"});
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

}  // namespace
}  // namespace vantuipc::transport_test
