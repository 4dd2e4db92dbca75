// What only the pipe transport has: Windows names, which do not differ by
// case and must not name a device, and whose lock files are never read
// through a link; and its bounds on connections, tried with pipes opened by
// hand.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drop_recorder.h"
#include "host/ipc.h"
#include "peer_process.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/startup_problem.h"
#include "sim/ipc/test_controls.h"
#include "tests/support/wire_frame.h"
#include "transport_fixture.h"
#include "win/raw_pipe.h"

namespace vantu::ipc::transport_test {
namespace {

using namespace std::chrono_literals;

// Connections one crowd process opens: as many as a process may hold.
constexpr int kCrowdSize = static_cast<int>(kMaxConnectionsPerProcess);

class PipeTransportTest : public TransportFixture {
protected:
    PipeTransportTest() : TransportFixture(test::Transport::kPipes) {}
};

// Leads the channel's wait on a thread of its own, as the plug-in's worker
// does, so that peers get in while the test looks on: it counts packets and
// disconnects, and answers every packet with "yes".
class Answerer {
public:
    explicit Answerer(HCHANNEL channel)
        : thread_([this, channel] {
              while (!stop_) {
                  const std::int32_t event = ChannelWaitForEvent(channel, 100);
                  if (event == kChannelEventPacket) {
                      if (SharePacket* packet = ChannelGetRecvPacket(channel)) {
                          (void)ChannelSendResponse(channel, packet->senderName, "yes", 3, packet->requestId);
                          DestroySharePacket(packet);
                          ++packets_;
                      }
                  } else if (event == kChannelEventDisconnect) {
                      DisconnectInfo info{};
                      disconnects_ += ChannelGetDisconnect(channel, &info) ? 1 : 0;
                  }
              }
          }) {}
    ~Answerer() {
        stop_ = true;
        thread_.join();
    }

    // Waits, within the generous bound, until `count` packets have come.
    [[nodiscard]] bool AwaitPackets(int count) { return Await(packets_, count); }
    [[nodiscard]] bool AwaitDisconnects(int count) { return Await(disconnects_, count); }
    [[nodiscard]] int disconnects() const { return disconnects_.load(); }
    [[nodiscard]] int packets() const { return packets_.load(); }

private:
    static bool Await(const std::atomic<int>& counter, int count) {
        for (int i = 0; i < kGenerousMs / 10 && counter.load() < count; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return counter.load() == count;
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> packets_{0};
    std::atomic<int> disconnects_{0};
    std::thread thread_;
};

TEST_F(PipeTransportTest, NamesThatDifferOnlyByCaseAreOneName) {
    PeerProcess holder({"1234_held", "echo"});
    ASSERT_EQ(holder.ReadLine(), "ready");
    EXPECT_FALSE(IPCStartup("1234_HELD")) << "Windows names do not differ by case";
    EXPECT_FALSE(IPCIsActive());
}

TEST_F(PipeTransportTest, DeviceNamesAreRefused) {
    for (const char* name : {"CON", "prn", "nul", "Aux.1", "com1", "LPT9.x"}) {
        EXPECT_FALSE(IPCStartup(name)) << name;
        // Refused for its name, before Windows is asked to open the device.
        EXPECT_NE(LastStartupProblem().find("device name"), std::string::npos) << name << ": " << LastStartupProblem();
    }
    EXPECT_TRUE(IPCStartup("com10")) << "only the devices Windows reserves";
}

// A full channel makes room for a newcomer: an idle pipe of a process that
// holds more than its fair share gives its place up, reported once.
TEST_F(PipeTransportTest, AFullChannelMakesRoomForANewcomer) {
    HCHANNEL channel = StartSelf();
    Answerer answerer(channel);
    constexpr int kCrowds = static_cast<int>(kPipeConnectionsPerChannel) / kCrowdSize;
    std::vector<std::unique_ptr<PeerProcess>> crowds;
    for (int i = 0; i < kCrowds; ++i) {
        crowds.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{
            "1000_crowd" + std::to_string(i), "hold", kSelf, std::to_string(kCrowdSize), "hello"}));
    }
    for (auto& crowd : crowds) {
        ASSERT_EQ(crowd->ReadLine(), "ready");
        ASSERT_EQ(crowd->ReadLine(), "open " + std::to_string(kCrowdSize));
    }
    // Every connection is live at once: each one's message comes in.
    ASSERT_TRUE(answerer.AwaitPackets(kCrowds * kCrowdSize));
    DropRecorder drops;
    PeerProcess welcome({"1000_welcome", "ask", kSelf, "room?"});
    ASSERT_EQ(welcome.ReadLine(), "ready");
    EXPECT_EQ(welcome.ReadLine(), "reply 1 yes") << "a crowd's idle pipe gave its place up";
    const std::vector<SeenDrop> seen = drops.TakeOnce(DropReason::kTooManyConnections);
    EXPECT_EQ(CountOf(seen, DropReason::kTooManyConnections), 1u) << "the one that gave way";
    for (const SeenDrop& drop : seen) {
        EXPECT_EQ(drop.unit, TrafficEvent::Unit::kConnection) << drop;
    }
}

// A pipe carries a whole message before its connection can be refused, so a
// process past its share is not closed at once, to reconnect and send it
// again: the connection is held unread until the hello deadline. Past the
// bound on held refusals, one closes at once.
TEST_F(PipeTransportTest, ConnectionsPastAProcessShareAreHeldUnreadUntilTheHelloDeadline) {
    HCHANNEL channel = StartSelf();
    Answerer answerer(channel);
    const int held = static_cast<int>(kMaxHeldRefusalsPerChannel);
    const std::string all = std::to_string(kCrowdSize + held + 1);
    PeerProcess crowd({"1000_crowd", "hold", kSelf, all, "hello"});
    ASSERT_EQ(crowd.ReadLine(), "ready");
    const auto ready = std::chrono::steady_clock::now();
    // The one past the bound may be cut off before its message went, which
    // ends the peer's opening there.
    const std::string opened = crowd.ReadLine();
    ASSERT_TRUE(opened == "open " + all || opened == "open " + std::to_string(kCrowdSize + held)) << opened;
    const int refused = std::stoi(opened.substr(5)) - kCrowdSize;
    if (refused > held) {
        EXPECT_EQ(crowd.ReadLine(), "closed 1") << "the one past the bound goes first, at once";
    }
    const std::string next = crowd.ReadLine();
    EXPECT_GE(std::chrono::steady_clock::now() - ready, std::chrono::milliseconds(kHelloDeadlineMs / 2))
        << next << ": the held ones wait for the hello deadline";
    const std::string last = "closed " + std::to_string(refused);
    std::string line = next;
    while (!line.empty() && line != last) {
        line = crowd.ReadLine();
    }
    EXPECT_EQ(line, last) << "every held one is closed by its deadline";
    EXPECT_TRUE(answerer.AwaitPackets(kCrowdSize)) << "the process's share is served; what was held is never read";
}

// A process that opens and closes pipes in a loop is refused past its burst,
// held unread like a process past its share, and gets in again once its
// rate allows.
TEST_F(PipeTransportTest, AProcessThatConnectsTooOftenIsRefusedPastItsBurst) {
    HCHANNEL channel = StartSelf();
    Answerer answerer(channel);
    DropRecorder drops;
    constexpr int kConnects = static_cast<int>(kConnectBurstPerProcess) + 16;
    // Two connects' worth of its rate.
    const int pauseMs = static_cast<int>(2000 / kConnectsPerProcessPerSecond);
    PeerProcess churn({"1000_churn", "churn", kSelf, std::to_string(kConnects), std::to_string(pauseMs)});
    ASSERT_EQ(churn.ReadLine(), "ready");
    ASSERT_EQ(churn.ReadLine(), "churned");
    ASSERT_EQ(churn.ReadLine(), "again");
    std::this_thread::sleep_for(500ms);
    const std::vector<SeenDrop> seen = drops.Take();
    const auto paced = static_cast<int>(CountOf(seen, DropReason::kConnectingTooOften));
    // Past its pace, or past its share while its closed pipes wait to be read.
    const int admitted = answerer.packets() + static_cast<int>(CountOf(seen, DropReason::kTooManyConnections));
    EXPECT_GE(admitted, static_cast<int>(kConnectBurstPerProcess) + 1) << "the whole burst and the late one";
    EXPECT_GT(paced, 0);
    EXPECT_EQ(admitted + paced, kConnects + 1) << "each connect is let in or reported refused";
}

TEST_F(PipeTransportTest, ConnectionThatNeverSaysHelloIsDropped) {
    HCHANNEL channel = StartSelf();
    DropRecorder drops;
    Answerer answerer(channel);
    PeerProcess silent({"1000_silent", "hold", kSelf, "2", "silent"});
    ASSERT_EQ(silent.ReadLine(), "ready");
    ASSERT_EQ(silent.ReadLine(), "open 2");
    std::string line = silent.ReadLine();
    if (line == "closed 1") {
        line = silent.ReadLine();
    }
    EXPECT_EQ(line, "closed 2");
    EXPECT_EQ(answerer.disconnects(), 0) << "a connection that named nobody is no peer to report";
    const std::vector<SeenDrop> seen = drops.TakeOnce(DropReason::kNoHello, 2);
    ASSERT_EQ(seen.size(), 2u);
    for (const SeenDrop& drop : seen) {
        EXPECT_EQ(drop.reason, DropReason::kNoHello) << drop;
        EXPECT_EQ(drop.unit, TrafficEvent::Unit::kConnection) << drop;
    }
}

// Each frame comes as a pipe message of its own, read by the pipe's code:
// one that breaks the format ends its connection, reported with its reason.
TEST_F(PipeTransportTest, MalformedPipeMessagesAreReportedDropped) {
    HCHANNEL channel = StartSelf();
    Answerer answerer(channel);
    DropRecorder drops;
    using vantu::test::FrameHeader;
    using vantu::test::MessageFrame;
    using Unit = TrafficEvent::Unit;
    struct Case {
        const char* name;
        std::string message;
        DropReason reason;
        Unit unit;
        std::uint64_t length;
    } const cases[] = {
        {"shorter than a header", std::string(8, '\x02'), DropReason::kMalformed, Unit::kFrame, 0},
        {"unknown kind", FrameHeader(9, 1, 0), DropReason::kMalformed, Unit::kFrame, 0},
        {"message before hello", MessageFrame(1, "x"), DropReason::kNoHello, Unit::kMessage, 1},
        {"message past the payload limit", FrameHeader(vantu::test::kMessageFrame, 1, kMaxPayloadBytes + 1),
         DropReason::kTooLarge, Unit::kMessage, kMaxPayloadBytes + 1},
        {"hello shorter than its header says", FrameHeader(vantu::test::kHelloFrame, 0, 11) + "1000",
         DropReason::kMalformed, Unit::kHello, 11},
    };
    for (const Case& c : cases) {
        RawPipe pipe(kSelf, kGenerousMs);
        ASSERT_TRUE(pipe.connected()) << c.name;
        ASSERT_TRUE(pipe.Write(c.message)) << c.name;
        const std::vector<SeenDrop> seen = drops.TakeOnce(c.reason);
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].reason, c.reason) << c.name << ": " << seen[0];
        EXPECT_EQ(seen[0].unit, c.unit) << c.name << ": " << seen[0];
        EXPECT_EQ(seen[0].length, c.length) << c.name;
        EXPECT_TRUE(seen[0].peer.empty()) << c.name;
        bool ended = false;
        for (int i = 0; i < kGenerousMs / 10 && !(ended = pipe.Ended()); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(ended) << c.name << ": the connection is closed";
    }
}

// A named peer's message of another length than its header says: reported
// with the peer's name and the length it claimed.
TEST_F(PipeTransportTest, NamedPeersMessageOfTheWrongLengthIsReportedDropped) {
    HCHANNEL channel = StartSelf();
    Answerer answerer(channel);
    DropRecorder drops;
    PeerProcess misfit({"1000_misfit", "misfit", kSelf});
    ASSERT_EQ(misfit.ReadLine(), "ready");
    ASSERT_EQ(misfit.ReadLine(), "sent");
    EXPECT_EQ(misfit.ReadLine(), "closed");
    const std::vector<SeenDrop> seen = drops.TakeOnce(DropReason::kMalformed);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].reason, DropReason::kMalformed) << seen[0];
    EXPECT_EQ(seen[0].unit, TrafficEvent::Unit::kMessage);
    EXPECT_EQ(seen[0].peer, "1000_misfit");
    EXPECT_EQ(seen[0].requestId, 1);
    EXPECT_EQ(seen[0].length, 9u);
}

// A link where a name's lock file goes is never read through: a send to the
// name is refused as such, also when the link leads to a lock file that a
// live holder keeps and that names this process.
TEST_F(PipeTransportTest, ANameWhoseLockFileIsALinkIsRefused) {
    HCHANNEL channel = StartSelf();
    const std::filesystem::path real = dir() / "1000_real.lock";
    const HANDLE held = CreateFileW(real.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string pid = std::to_string(GetCurrentProcessId());
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(held, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr));
    // Without developer mode only an administrator may make one.
    constexpr DWORD kUnprivileged = 0x2;
    const std::filesystem::path link = dir() / "1000_link.lock";
    if (!CreateSymbolicLinkW(link.c_str(), real.c_str(), kUnprivileged) &&
        !CreateSymbolicLinkW(link.c_str(), real.c_str(), 0)) {
        const DWORD error = GetLastError();
        CloseHandle(held);
        GTEST_SKIP() << "no symbolic link can be made here (Windows error " << error << ")";
    }
    // Under wine the link may show as no link, or not at all; nothing here
    // can show the check then.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        CloseHandle(held);
        GTEST_SKIP() << "the link made here is no reparse point";
    }
    DropRecorder drops;
    EXPECT_EQ(ChannelSend(channel, "1000_link", "x", 1), 0);
    const std::vector<SeenDrop> seen = drops.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].reason, DropReason::kUnsafeNameFile) << seen[0];
    CloseHandle(held);
}

}  // namespace
}  // namespace vantu::ipc::transport_test
