// The named pipe transport between this process and ipc_peer processes.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/ipc.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/test_controls.h"
#include "tests/windows/module_path.h"

namespace {

using namespace std::chrono_literals;
namespace test = vantuipc::test;

constexpr int kGenerousMs = 20000;
const std::string kSelf = "5678_tester";

// A running ipc_peer with its standard output on a pipe.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& args) {
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        HANDLE write = nullptr;
        if (!CreatePipe(&out_, &write, &inheritable, 0)) {
            return;
        }
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        std::wstring command = L"\"" + vantu::test::PathBesideProgram(VANTUIPC_PEER_FILE) + L"\"";
        for (const std::string& arg : args) {
            command += L" \"" + std::wstring(arg.begin(), arg.end()) + L"\"";
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = write;
        startup.hStdInput = INVALID_HANDLE_VALUE;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            process_ = info.hProcess;
            CloseHandle(info.hThread);
        }
        CloseHandle(write);
    }
    ~Peer() {
        Kill();
        if (out_ != nullptr) {
            CloseHandle(out_);
        }
    }

    // The next line of output without its line end, or "" after the timeout
    // or at the end of the output.
    std::string ReadLine(int timeoutMs = kGenerousMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            DWORD available = 0;
            if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) {
                return "";
            }
            if (available == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    return "";
                }
                Sleep(5);
                continue;
            }
            char chunk[256];
            DWORD got = 0;
            if (!ReadFile(out_, chunk, sizeof(chunk), &got, nullptr) || got == 0) {
                return "";
            }
            buffered_.append(chunk, got);
        }
    }

    // Ends the peer at once, as a crash would, and waits until it is gone.
    void Kill() {
        if (process_ != nullptr) {
            TerminateProcess(process_, 9);
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
            process_ = nullptr;
        }
    }

    // Waits for the peer to end by itself.
    bool WaitForExit() { return process_ != nullptr && WaitForSingleObject(process_, kGenerousMs) == WAIT_OBJECT_0; }

private:
    HANDLE process_ = nullptr;
    HANDLE out_ = nullptr;
    std::string buffered_;
};

class PipeTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int made = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("vantuipc-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made));
        std::filesystem::remove_all(dir_);
        ASSERT_TRUE(std::filesystem::create_directory(dir_));
        ASSERT_TRUE(SetEnvironmentVariableW(L"VANTU_IPC_DIR", dir_.wstring().c_str()));
        ASSERT_TRUE(test::Reset(test::Transport::kPipes));
    }
    void TearDown() override {
        EXPECT_TRUE(test::Reset(test::Transport::kPipes));
        SetEnvironmentVariableW(L"VANTU_IPC_DIR", nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static HCHANNEL StartSelf() {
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

    std::filesystem::path dir_;
};

std::string PayloadOf(const SharePacket* packet) {
    return std::string(reinterpret_cast<const char*>(packet->payload), packet->payloadLength);
}

TEST_F(PipeTransportTest, RequestAndResponseCrossBetweenProcesses) {
    Peer echo({"1234_echo", "echo"});
    ASSERT_EQ(echo.ReadLine(), "ready");
    HCHANNEL channel = StartSelf();

    // The large one spans many reads of the pipe's message.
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
    const std::string tooLarge(vantuipc::kMaxPayloadBytes + 1, 'T');
    EXPECT_EQ(ChannelSend(channel, "1234_echo", tooLarge.data(), static_cast<std::uint32_t>(tooLarge.size())), 0);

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

// The plug-in's threads on the pipe transport: a worker leads the wait and
// reads the pipes while another thread sends on the same connection and
// fetches; closing then wakes the worker inside its wait.
TEST_F(PipeTransportTest, WorkerReadsWhileAnotherThreadSendsFetchesAndCloses) {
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

TEST_F(PipeTransportTest, NameIsRefusedWhileLiveInAnyCaseAndTakenOverWhenStale) {
    Peer holder({"1234_held", "echo"});
    ASSERT_EQ(holder.ReadLine(), "ready");
    EXPECT_FALSE(IPCStartup("1234_held"));
    EXPECT_FALSE(IPCStartup("1234_HELD")) << "Windows names do not differ by case";
    EXPECT_FALSE(IPCIsActive());

    holder.Kill();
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

TEST_F(PipeTransportTest, DeviceNamesAreRefused) {
    for (const char* name : {"CON", "nul", "Aux.1", "com1", "LPT9.x"}) {
        EXPECT_FALSE(IPCStartup(name)) << name;
    }
    EXPECT_TRUE(IPCStartup("com10")) << "only the devices Windows reserves";
}

TEST_F(PipeTransportTest, PeerThatDiesIsReportedAsADisconnect) {
    Peer echo({"1234_echo", "echo"});
    ASSERT_EQ(echo.ReadLine(), "ready");
    HCHANNEL channel = StartSelf();
    ASSERT_NE(ChannelSend(channel, "1234_echo", "x", 1), 0);
    ASSERT_EQ(WaitEvent(channel), kChannelEventPacket);
    DestroySharePacket(ChannelGetRecvPacket(channel));

    echo.Kill();
    EXPECT_EQ(WaitEvent(channel), kChannelEventDisconnect);
    DisconnectInfo info{};
    ASSERT_TRUE(ChannelGetDisconnect(channel, &info));
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes), "1234_echo");
    EXPECT_EQ(ChannelSend(channel, "1234_echo", "x", 1), 0) << "nobody is there any more";
    EXPECT_EQ(ChannelWaitForEvent(channel, 50), vantuipc::kChannelEventTimeout);
}

TEST_F(PipeTransportTest, PeerThatStopsReadingFailsASendInBoundedTime) {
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
    EXPECT_EQ(ChannelWaitForEvent(channel, 50), vantuipc::kChannelEventTimeout)
        << "a peer that does not read has not gone away";
}

TEST_F(PipeTransportTest, MessagesOfASenderThatHasEndedAreStillDelivered) {
    HCHANNEL channel = StartSelf();
    {
        Peer burst({"1000_gone", "burst", kSelf, "3"});
        ASSERT_EQ(burst.ReadLine(), "ready");
        ASSERT_EQ(burst.ReadLine(), "sent 3");
        ASSERT_TRUE(burst.WaitForExit()) << "the sender has ended before anything was read";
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

TEST_F(PipeTransportTest, FullQueueHoldsPeersBackWithoutLosingMessages) {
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
