// The socket transport's access checks and receive limits, each shown by a
// real process that the check must stop: a peer of another user (in both
// directions), a connection that claims a name another process holds or a
// name that leaves the folder, a name whose file is a FIFO, link or folder,
// and a message longer than the payload limit. A peer that is to break a rule
// is a child of this test that holds a name of its own and then speaks raw
// frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drop_recorder.h"
#include "host/ipc.h"
#include "peer_process.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/test_controls.h"
#include "tests/support/raw_socket.h"
#include "tests/support/wire_frame.h"
#include "transport_fixture.h"

namespace vantu::ipc::transport_test {
namespace {

using namespace std::chrono_literals;

// The user a child becomes to play a peer of another user.
constexpr uid_t kOtherUser = 65534;

using vantu::test::FrameHeader;
using vantu::test::HelloFrame;
using vantu::test::MessageFrame;

// A stream socket connected to the endpoint's request channel, or -1.
int RawConnect(const std::filesystem::path& dir, const std::string& endpoint) {
    return vantu::test::ConnectRawSocket((dir / (endpoint + ".1.sock")).string());
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A peer that hung up fails the send rather than raising SIGPIPE.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// True once the other side has closed the connection, within the bound: the
// end of the stream, or a reset when it closed with our bytes unread.
bool ClosedByThePeer(int fd) {
    pollfd readable{fd, POLLIN, 0};
    char byte;
    return poll(&readable, 1, kGenerousMs) == 1 && read(fd, &byte, 1) <= 0;
}

// A child process that starts an endpoint of its own under name, waits until
// the parent says go, then runs act and exits with its result. Made before
// this process starts any thread or endpoint, so the child starts from a
// library of its own.
class ChildPeer {
public:
    ChildPeer(const std::string& name, std::function<int()> act) {
        int ready[2];
        int go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            const char started = IPCStartup(name.c_str()) ? 'y' : 'n';
            (void)!write(ready[1], &started, 1);
            char byte;
            _exit(read(go[0], &byte, 1) == 1 && started == 'y' ? act() : 90);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char started = 'n';
        started_ = pid_ > 0 && read(ready[0], &started, 1) == 1 && started == 'y';
        close(ready[0]);
    }
    ~ChildPeer() {
        if (go_ >= 0) {
            close(go_);
        }
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            (void)waitpid(pid_, nullptr, 0);
        }
    }
    ChildPeer(const ChildPeer&) = delete;
    ChildPeer& operator=(const ChildPeer&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    void Go() {
        const char byte = 'g';
        (void)!write(go_, &byte, 1);
    }
    // The child's exit code once it has ended by itself, or -1 while it runs.
    int ExitCodeIfEnded() {
        int status = 0;
        if (exited_ || waitpid(pid_, &status, WNOHANG) != pid_) {
            return exited_ ? code_ : -1;
        }
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 99;
        return code_;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool started_ = false;
    bool exited_ = false;
    int code_ = -1;
};

// Becomes the other user for good; false when that is not possible.
bool BecomeOtherUser() { return setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0; }

class AccessChecksTest : public TransportFixture {
protected:
    AccessChecksTest() : TransportFixture(test::Transport::kSockets) {}

    // Lets others reach this endpoint's request socket and read who holds its
    // name, as the directory's mode otherwise forbids, so that only the
    // library's own checks stand in their way.
    void OpenTheDirectoryToOthers() const {
        ASSERT_EQ(chmod(dir().c_str(), 0711), 0);
        ASSERT_EQ(chmod((dir() / (kSelf + ".1.sock")).c_str(), 0666), 0);
        ASSERT_EQ(chmod((dir() / (kSelf + ".lock")).c_str(), 0644), 0);
    }

    // Waits on the channel until the child has ended or a packet came; the
    // number of packets that arrived, counting what is still queued after.
    static int PacketsUntilTheChildEnds(HCHANNEL channel, ChildPeer& child, int* exitCode) {
        int packets = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
        while (packets == 0 && (*exitCode = child.ExitCodeIfEnded()) < 0 &&
               std::chrono::steady_clock::now() < deadline) {
            packets += ChannelWaitForEvent(channel, 50) == kChannelEventPacket;
        }
        while (ChannelWaitForEvent(channel, 0) == kChannelEventPacket) {
            ++packets;
        }
        return packets;
    }
};

TEST_F(AccessChecksTest, ReceiverRefusesAPeerOfAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run a peer as another user";
    }
    const std::filesystem::path directory = dir();
    ChildPeer intruder("2000_other", [&] {
        if (!BecomeOtherUser()) {
            return 80;
        }
        const int fd = RawConnect(directory, kSelf);
        if (fd < 0) {
            return 81;
        }
        // The name is the child's own, so only the check of the user stands
        // between this message and the channel.
        if (!WriteAll(fd, HelloFrame("2000_other") + MessageFrame(1, "from another user"))) {
            return 0;  // refused before it could even write
        }
        return ClosedByThePeer(fd) ? 0 : 82;
    });
    ASSERT_TRUE(intruder.started());
    HCHANNEL channel = StartSelf();
    OpenTheDirectoryToOthers();
    intruder.Go();
    int exitCode = -1;
    EXPECT_EQ(PacketsUntilTheChildEnds(channel, intruder, &exitCode), 0) << "a packet of another user came through";
    EXPECT_EQ(exitCode, 0) << "80: no setuid, 81: no connect, 82: the connection was kept";
}

TEST_F(AccessChecksTest, SenderRefusesAnEndpointOfAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run a peer as another user";
    }
    ChildPeer sender("2000_other", [] {
        // The channel's socket is made while the child may still write the folder.
        HCHANNEL channel = ChannelCreate(kRequestChannelType);
        if (channel == nullptr) {
            return 81;
        }
        if (!BecomeOtherUser()) {
            return 80;
        }
        return ChannelSend(channel, kSelf.c_str(), "hi", 2) == 0 ? 0 : 82;
    });
    ASSERT_TRUE(sender.started());
    (void)StartSelf();
    OpenTheDirectoryToOthers();
    // Nothing here accepts the connection, so a send that went ahead would
    // find its bytes taken by the socket and report success.
    sender.Go();
    int exitCode = -1;
    for (int i = 0; i < kGenerousMs / 10 && (exitCode = sender.ExitCodeIfEnded()) < 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(exitCode, 0) << "80: no setuid, 81: no channel, 82: the send went to another user's endpoint";
}

TEST_F(AccessChecksTest, ConnectionClaimingANameAnotherProcessHoldsIsClosedUnheard) {
    PeerProcess holder({"1000_app", "echo"});
    ASSERT_EQ(holder.ReadLine(), "ready");
    HCHANNEL channel = StartSelf();
    DropRecorder drops;
    std::atomic<int> packets{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (!stop) {
            packets += ChannelWaitForEvent(channel, 50) == kChannelEventPacket;
        }
    });
    const int fd = RawConnect(dir(), kSelf);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, HelloFrame("1000_app") + MessageFrame(1, "forged")));
    EXPECT_TRUE(ClosedByThePeer(fd));
    close(fd);
    stop = true;
    waiter.join();
    EXPECT_EQ(packets.load(), 0);
    EXPECT_EQ(ChannelGetRecvPacket(channel), nullptr) << "the forged message was queued";
    const std::vector<SeenDrop> seen = drops.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].reason, DropReason::kBadHello) << seen[0];
    EXPECT_EQ(seen[0].unit, TrafficEvent::Unit::kHello);
    EXPECT_EQ(seen[0].peer, "1000_app") << "the name it claimed";
}

// The child holds "held" in the outer folder; this endpoint lives in a folder
// inside it, from where "../held" would name the child's lock file.
TEST_F(AccessChecksTest, HelloWithANameThatLeavesTheFolderIsRefused) {
    const std::filesystem::path inner = dir() / "inner";
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    ChildPeer sender("held", [&] {
        const int fd = RawConnect(inner, kSelf);
        if (fd < 0) {
            return 81;
        }
        if (!WriteAll(fd, HelloFrame("../held") + MessageFrame(1, "escaped"))) {
            return 0;
        }
        return ClosedByThePeer(fd) ? 0 : 82;
    });
    ASSERT_TRUE(sender.started());
    ASSERT_EQ(setenv("VANTU_IPC_DIR", inner.c_str(), 1), 0);
    HCHANNEL channel = StartSelf();
    sender.Go();
    int exitCode = -1;
    EXPECT_EQ(PacketsUntilTheChildEnds(channel, sender, &exitCode), 0) << "a sender named by a path came through";
    EXPECT_EQ(exitCode, 0) << "81: no connect, 82: the connection was kept";
}

// Lock files held as a live holder holds them, under names an endpoint could
// and could not take: discovery lists only the first, so an app never
// addresses a name the library would refuse.
TEST_F(AccessChecksTest, DiscoveryListsOnlyNamesAnEndpointCouldHold) {
    struct Case {
        std::string name;
        bool listed;
    };
    const Case cases[] = {
        {std::string(37, 'a'), true},
        {std::string(38, 'b'), false},
        {"1000_bad%name", false},
        {"1000_good.name-1", true},
    };
    std::vector<int> held;
    for (const Case& c : cases) {
        const int fd = open((dir() / (c.name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << c.name;
        flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0) << c.name;
        held.push_back(fd);
    }
    const LiveEndpoints found = FindLiveEndpoints("");
    EXPECT_TRUE(found.problem.empty()) << found.problem;
    for (const Case& c : cases) {
        const bool listed = std::any_of(found.endpoints.begin(), found.endpoints.end(),
                                        [&](const LiveEndpoint& endpoint) { return endpoint.name == c.name; });
        EXPECT_EQ(listed, c.listed) << c.name;
    }
    for (const int fd : held) {
        close(fd);
    }
}

// Releases whoever waits to open one of the FIFOs for reading, once the
// bound has passed without a dismissal, so that a check that waits on one
// fails the test instead of hanging it.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::vector<std::filesystem::path> fifos)
        : fifos_(std::move(fifos)), thread_([this] { Watch(); }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dismissed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;
    [[nodiscard]] bool fired() const { return fired_; }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(kGenerousMs / 4), [this] { return dismissed_; })) {
            return;
        }
        fired_ = true;
        while (!dismissed_) {
            for (const auto& fifo : fifos_) {
                const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    close(writer);
                }
            }
            changed_.wait_for(lock, 10ms);
        }
    }

    const std::vector<std::filesystem::path> fifos_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool dismissed_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// Any process of the user may put something else where a name's lock file
// goes. Nothing done for that name waits on it or reads through it: a hello
// under the name and a send to it are refused at once and reported as such,
// and discovery passes over it.
TEST_F(AccessChecksTest, ANameWhoseFileIsNoRegularFileOfOursIsRefusedWithoutWaiting) {
    HCHANNEL channel = StartSelf();
    // A lock file as a live holder keeps it, naming this process, for the
    // link to point at: read through the link, the name would be ours.
    const int held = open((dir() / "1000_real.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);
    const std::string pid = std::to_string(getpid());
    ASSERT_EQ(pwrite(held, pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));
    struct Case {
        std::string name;
        std::function<int(const char* path)> make;
    };
    std::vector<Case> cases = {
        {"1000_fifo", [](const char* path) { return mkfifo(path, 0600); }},
        {"1000_link", [&](const char* path) { return symlink((dir() / "1000_real.lock").c_str(), path); }},
        {"1000_folder", [](const char* path) { return mkdir(path, 0700); }},
    };
    if (geteuid() == 0) {
        // Naming this process, but another user's.
        cases.push_back({"1000_other", [&](const char* path) {
                             const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                             const bool made = fd >= 0 && write(fd, pid.data(), pid.size()) ==
                                                              static_cast<ssize_t>(pid.size()) &&
                                               fchown(fd, kOtherUser, kOtherUser) == 0;
                             close(fd);
                             return made ? 0 : -1;
                         }});
    }
    std::vector<std::filesystem::path> fifos;
    for (const Case& c : cases) {
        const std::filesystem::path path = dir() / (c.name + ".lock");
        ASSERT_EQ(c.make(path.c_str()), 0) << c.name;
        fifos.push_back(path);
    }
    DropRecorder drops;
    std::atomic<int> packets{0};
    std::atomic<bool> stop{false};
    FifoWatchdog watchdog(fifos);
    std::thread waiter([&] {
        while (!stop) {
            packets += ChannelWaitForEvent(channel, 50) == kChannelEventPacket;
        }
    });
    for (const Case& c : cases) {
        const int fd = RawConnect(dir(), kSelf);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, HelloFrame(c.name) + MessageFrame(1, "claimed")));
        EXPECT_TRUE(ClosedByThePeer(fd)) << c.name;
        close(fd);
        std::vector<SeenDrop> seen = drops.TakeOnce(DropReason::kUnsafeNameFile);
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].reason, DropReason::kUnsafeNameFile) << c.name << ": " << seen[0];
        EXPECT_EQ(seen[0].unit, TrafficEvent::Unit::kHello) << c.name;

        EXPECT_EQ(ChannelSend(channel, c.name.c_str(), "x", 1), 0) << c.name;
        seen = drops.Take();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].reason, DropReason::kUnsafeNameFile) << c.name << ": " << seen[0];
        EXPECT_EQ(seen[0].kind, TrafficEvent::Kind::kNotSent) << c.name;
    }
    const LiveEndpoints found = FindLiveEndpoints("1000_");
    stop = true;
    waiter.join();
    EXPECT_FALSE(watchdog.fired()) << "a check waited on the FIFO";
    EXPECT_EQ(packets.load(), 0) << "a message under a claimed name was queued";
    ASSERT_EQ(found.endpoints.size(), 1u);
    EXPECT_EQ(found.endpoints[0].name, "1000_real") << "only the regular file is a name";
    close(held);
}

TEST_F(AccessChecksTest, MessageLongerThanThePayloadLimitClosesItsConnection) {
    const std::filesystem::path directory = dir();
    ChildPeer sender("2000_big", [&] {
        const int fd = RawConnect(directory, kSelf);
        if (fd < 0) {
            return 81;
        }
        // Only the header: the receiver must refuse the length before any
        // payload. Past a peer's receive room too, so that no later bound
        // (a message that never arrives in time) closes it in the check's place.
        const std::string tooLong = FrameHeader(vantu::test::kMessageFrame, 1, kMaxReceiveBytesPerPeer + 1);
        if (!WriteAll(fd, HelloFrame("2000_big") + tooLong)) {
            return 0;
        }
        return ClosedByThePeer(fd) ? 0 : 82;
    });
    ASSERT_TRUE(sender.started());
    HCHANNEL channel = StartSelf();
    DropRecorder drops;
    sender.Go();
    int exitCode = -1;
    EXPECT_EQ(PacketsUntilTheChildEnds(channel, sender, &exitCode), 0);
    EXPECT_EQ(exitCode, 0) << "81: no connect, 82: the connection was kept";
    const std::vector<SeenDrop> seen = drops.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].reason, DropReason::kTooLarge) << seen[0];
    EXPECT_EQ(seen[0].peer, "2000_big");
    EXPECT_EQ(seen[0].requestId, 1);
    EXPECT_EQ(seen[0].length, kMaxReceiveBytesPerPeer + 1);
}

// A peer that named itself and then breaks the format is reported by name.
TEST_F(AccessChecksTest, FramesThatEndANamedPeersConnectionAreReportedWithItsName) {
    const std::filesystem::path directory = dir();
    struct Case {
        const char* name;
        std::string sender;
        std::string bytes;  // after its hello
        DropReason reason;
        TrafficEvent::Unit unit;
    };
    const Case cases[] = {
        {"a second hello", "2000_twice", HelloFrame("2000_twice"), DropReason::kBadHello, TrafficEvent::Unit::kHello},
        {"a frame of no known kind", "2001_odd", FrameHeader(9, 1, 0), DropReason::kMalformed,
         TrafficEvent::Unit::kFrame},
    };
    std::vector<std::unique_ptr<ChildPeer>> senders;
    for (const Case& c : cases) {
        const std::string frames = HelloFrame(c.sender) + c.bytes;
        senders.push_back(std::make_unique<ChildPeer>(c.sender, [directory, frames] {
            const int fd = RawConnect(directory, kSelf);
            if (fd < 0) {
                return 81;
            }
            if (!WriteAll(fd, frames)) {
                return 0;
            }
            return ClosedByThePeer(fd) ? 0 : 82;
        }));
        ASSERT_TRUE(senders.back()->started()) << c.name;
    }
    HCHANNEL channel = StartSelf();
    DropRecorder drops;
    for (std::size_t i = 0; i < senders.size(); ++i) {
        senders[i]->Go();
        int exitCode = -1;
        EXPECT_EQ(PacketsUntilTheChildEnds(channel, *senders[i], &exitCode), 0) << cases[i].name;
        EXPECT_EQ(exitCode, 0) << cases[i].name << ": 81: no connect, 82: the connection was kept";
        const std::vector<SeenDrop> seen = drops.Take();
        ASSERT_EQ(seen.size(), 1u) << cases[i].name;
        EXPECT_EQ(seen[0].reason, cases[i].reason) << cases[i].name << ": " << seen[0];
        EXPECT_EQ(seen[0].unit, cases[i].unit) << cases[i].name;
        EXPECT_EQ(seen[0].peer, cases[i].sender) << cases[i].name;
    }
}

}  // namespace
}  // namespace vantu::ipc::transport_test
