// The running host's control channel, as vantu-app notify and monitor use it
// and as a monitor that stops reading meets it.
#if !defined(_WIN32)
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ipc.h"
#include "sim/control/control_message.h"
#include "sim/ipc/packet_info.h"
#include "sim/trace/trace_line.h"
#include "tests/e2e/host_session.h"
#include "tests/e2e/request_channel.h"
#include "tests/support/this_process.h"
#if !defined(_WIN32)
#include "tests/support/raw_socket.h"
#include "tests/support/wire_frame.h"
#endif

namespace vantu::e2e {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A vantu-app monitor of the host that has attached; throws when it cannot
// start, fails the test when it does not attach.
std::unique_ptr<ChildProcess> AttachedMonitor(const PrivateFolder& dir, std::vector<std::string> arguments) {
    arguments.push_back("monitor");
    std::unique_ptr<ChildProcess> monitor = StartApp(dir, arguments);
    EXPECT_TRUE(monitor->WaitForError("vantu-app: attached to ")) << monitor->Error();
    return monitor;
}

TEST(HostControlTest, NotifyFromTheCommandLineReachesTheListeningAppAndANameNotLiveIsTold) {
    PrivateFolder dir;
    const std::string tracePath = dir.In("trace.jsonl");
    HostSession host(dir, {"--trace", tracePath});
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    const std::unique_ptr<ChildProcess> listener = StartListener(dir, "1000_x", {"--count", "1"});
    ASSERT_TRUE(listener);

    const RunResult sent = RunApp(dir, {"notify", "1000_x", "hello"});
    EXPECT_EQ(sent.status, 0) << sent.error;
    EXPECT_EQ(sent.output, "");
    EXPECT_TRUE(Holds(sent.error, "vantu-app: notified 1000_x"));
    EXPECT_EQ(listener->Wait(), 0);
    EXPECT_EQ(listener->Output(), "hello\n");

    const RunResult absent = RunApp(dir, {"notify", "5_nobody", "hi"});
    EXPECT_EQ(absent.status, 3) << absent.error;
    EXPECT_TRUE(Holds(absent.error, "the notification to 5_nobody was not sent: no app holds that name with its "
                                    "notification channel open"));
    // A name no endpoint can hold is not sent either, and says so.
    const RunResult unholdable = RunApp(dir, {"notify", "../x", "hi"});
    EXPECT_EQ(unholdable.status, 3) << unholdable.error;
    EXPECT_TRUE(Holds(unholdable.error, "the notification to ../x was not sent"));
    EXPECT_EQ(host.Quit(), 0);

    // The trace tells the drop; the control channel's own traffic is not in it.
    bool dropTold = false;
    for (const std::string& text : Lines(ReadFile(tracePath))) {
        const std::optional<vantu::trace::TraceLine> line = vantu::trace::ParseTraceLine(text);
        ASSERT_TRUE(line) << text;
        EXPECT_NE(line->channel, vantu::control::kControlChannelType) << text;
        dropTold = dropTold || (line->event == "drop" && line->app == "5_nobody" && line->reason == "no such peer");
    }
    EXPECT_TRUE(dropTold) << ReadFile(tracePath);
}

TEST(HostControlTest, NotifyWithoutItsOperandsGetsItsUsageOnBothSides) {
    PrivateFolder dir;
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"notify"}, {"notify", "1000_x"}, {"notify", "1000_x", "a", "b"}}) {
        const RunResult result = RunApp(dir, arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(Holds(result.error, "usage: notify NAME TEXT"));
    }
    const RunResult empty = RunApp(dir, {"notify", "1000_x", ""});
    EXPECT_EQ(empty.status, 2);
    EXPECT_TRUE(Holds(empty.error, "notify needs a message that is not empty"));

    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    ASSERT_TRUE(host.process().Write("notify\nnotify 5_nobody hi\n"));
    EXPECT_TRUE(host.process().WaitForError("vantu-host: notify needs an app name and a message: notify <app> "
                                            "<message>"))
        << host.process().Error();
    EXPECT_TRUE(host.process().WaitForError("vantu-host: the notification to 5_nobody was not sent: no app holds "
                                            "that name with its notification channel open"))
        << host.process().Error();
    EXPECT_EQ(host.Quit(), 0);
}

TEST(HostControlTest, MonitorShowsALiveGetinfoOfAHostStartedWithoutTrace) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    // The app's request, the reply and its disconnect: the host sees the
    // reply go out on the UI thread and the disconnect on a worker, so those
    // two may come in either order.
    const std::unique_ptr<ChildProcess> monitor = AttachedMonitor(dir, {"--count", "3"});
    const RunResult info = RunApp(dir, {"--name", "1000_asker", "getinfo"});
    EXPECT_EQ(info.status, 0) << info.error;
    EXPECT_EQ(monitor->Wait(), 0) << monitor->Error();
    const std::vector<std::string> lines = Lines(monitor->Output());
    ASSERT_EQ(lines.size(), 3u) << monitor->Output();
    EXPECT_NE(lines[0].find("request     1000_asker  ch1 #1  getinfo  33 B"), std::string::npos) << lines[0];
    const auto shown = [&lines](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(shown("reply       1000_asker  ch1 #1  getinfo  126 B")) << monitor->Output();
    EXPECT_TRUE(shown("disconnect  1000_asker  ch1")) << monitor->Output();
    EXPECT_FALSE(shown(" url ")) << "bodies only when asked: " << monitor->Output();
    EXPECT_EQ(host.Quit(), 0);
}

TEST(HostControlTest, BodiesShowTheUrlAndTheReplyEscapedAndCutWhileTheTraceStaysAsItWas) {
    PrivateFolder dir;
    HostSession host(dir, {"--trace", "-"});
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    const std::unique_ptr<ChildProcess> monitor = AttachedMonitor(dir, {"--bodies"});
    EXPECT_EQ(RunApp(dir, {"--name", "1000_asker", "getinfo"}).status, 0);
    const std::string longField(300, 'f');
    EXPECT_EQ(RunApp(dir, {"--name", "1000_asker", "get", longField}).status, 0);
    // The last of the lines looked at below: the second app's reply.
    EXPECT_TRUE(monitor->WaitForOutput("getappconfig.fun?field=" + longField.substr(0, 10))) << monitor->Error();
    EXPECT_TRUE(monitor->WaitForOutput("  body {\"succeed\"")) << monitor->Output();
    monitor->Terminate();
    static_cast<void>(monitor->Wait());
    const std::vector<std::string> lines = Lines(monitor->Output());
    const auto find = [&lines](const std::string& event, const std::string& method) -> std::string {
        for (const std::string& line : lines) {
            if (line.find(event) != std::string::npos && line.find(method) != std::string::npos) {
                return line;
            }
        }
        return {};
    };
    const std::string getinfo = find("request ", "getinfo");
    EXPECT_NE(getinfo.find("  url app://vantu/vantu-app/getinfo.fun"), std::string::npos) << monitor->Output();
    // getinfo's reply ends in its NUL, which is shown escaped.
    const std::string reply = find("reply ", "getinfo");
    EXPECT_NE(reply.find("  body {\"key\":\"3f9a1c7e5b2d4086a1e9c3b7d5f20e48\""), std::string::npos)
        << monitor->Output();
    EXPECT_EQ(reply.substr(reply.size() - 5), "}\\x00") << reply;
    const std::string url = "app://vantu/vantu-app/getappconfig.fun?field=" + longField;
    const std::string cut = find("request ", "getappconfig");
    EXPECT_EQ(cut.substr(cut.find("  url ")), "  url " + url.substr(0, 256) + "...") << monitor->Output();
    EXPECT_EQ(host.Quit(), 0);
    // --trace - is as it was: no bodies, and nothing of the control channel.
    std::size_t traceLines = 0;
    for (const std::string& text : Lines(host.process().Error())) {
        if (text.empty() || text[0] != '{') {
            continue;
        }
        ++traceLines;
        const std::optional<vantu::trace::TraceLine> line = vantu::trace::ParseTraceLine(text);
        ASSERT_TRUE(line) << text;
        EXPECT_FALSE(line->url || line->body) << text;
        EXPECT_NE(line->channel, vantu::control::kControlChannelType) << text;
    }
    EXPECT_GE(traceLines, 4u) << host.process().Error();
}

TEST(HostControlTest, MonitorsPastTheLimitAreRefusedAndOneThatWentFreesItsPlace) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    std::vector<std::unique_ptr<ChildProcess>> monitors;
    for (int i = 0; i < 4; ++i) {
        monitors.push_back(AttachedMonitor(dir, {"--name", "1000_m" + std::to_string(i)}));
    }
    const RunResult refused = RunApp(dir, {"--name", "1000_late", "monitor"});
    EXPECT_EQ(refused.status, 4);
    EXPECT_TRUE(Holds(refused.error, "refused the monitor: this host serves 4 monitors at most, and as many are "
                                     "attached"));
    // The host hears the endpoint go, and the place is free.
    monitors.front()->Terminate();
    static_cast<void>(monitors.front()->Wait());
    bool attached = false;
    for (int attempt = 0; attempt < 300 && !attached; ++attempt) {
        const RunResult again = RunApp(dir, {"--name", "1000_late", "--timeout", "100", "monitor"});
        attached = again.error.find("vantu-app: attached to ") != std::string::npos;
    }
    EXPECT_TRUE(attached);
    EXPECT_EQ(host.Quit(), 0);
}

// This process as a monitor that attaches and then reads nothing and counts
// nothing taken, while its own requests make the traffic; a vantu-app
// monitor beside it, which reads and says so, sees it all.
TEST(HostControlTest, AMonitorThatStopsReadingIsCutOffAndTheHostGoesOn) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    const std::unique_ptr<ChildProcess> reader = AttachedMonitor(dir, {"--name", "1000_reader"});
    RequestChannel requests(dir, "1000_stalled");
    const HCHANNEL control = ChannelCreate(vantu::control::kControlChannelType);
    ASSERT_NE(control, nullptr);
    const std::string attach = vantu::control::MonitorRequest(false);
    ASSERT_NE(ChannelSend(control, host.endpoint().c_str(), attach.data(), static_cast<std::uint32_t>(attach.size())),
              0);
    // Enough requests for many times the bound of lines, stopped as soon as
    // the host says it cut the monitor off.
    bool cutOff = false;
    for (int i = 0; i < 20000 && !cutOff; ++i) {
        ASSERT_TRUE(requests.RoundTrip(host.endpoint()));
        cutOff = host.process().Error().find("cut off the monitor 1000_stalled: it fell more than 256 KiB of lines "
                                             "behind") != std::string::npos;
    }
    EXPECT_TRUE(cutOff) << host.process().Error();
    // The reader went on through more than the bound of lines, to the next
    // app's request after them.
    EXPECT_EQ(RunApp(dir, {"--name", "1000_marker", "getinfo"}).status, 0);
    EXPECT_TRUE(reader->WaitForOutput("1000_marker")) << reader->Error();
    EXPECT_EQ(host.process().Error().find("1000_reader"), std::string::npos) << host.process().Error();
    reader->Terminate();
    // Serving on, and a new monitor takes the place.
    EXPECT_EQ(RunApp(dir, {"getinfo"}).status, 0);
    const std::unique_ptr<ChildProcess> next = AttachedMonitor(dir, {"--count", "1"});
    EXPECT_EQ(RunApp(dir, {"getinfo"}).status, 0);
    EXPECT_EQ(next->Wait(), 0) << next->Error();

    // What the stalled monitor finds once it reads: the answer, at most the
    // bound of lines, and last the host's word that it was cut off.
    std::size_t lineBytes = 0;
    std::optional<vantu::control::ControlAnswer> last;
    while (!last && ChannelWaitForEvent(control, 10000) == kChannelEventPacket) {
        SharePacket* packet = ChannelGetRecvPacket(control);
        ASSERT_NE(packet, nullptr);
        const std::string bytes(reinterpret_cast<const char*>(packet->payload), packet->payloadLength);
        const bool response = IPCPacketIsResponse(packet);
        DestroySharePacket(packet);
        if (response) {
            continue;
        }
        last = vantu::control::ParseAnswer(bytes);
        if (!last) {
            ASSERT_TRUE(vantu::trace::ParseTraceLine(bytes)) << bytes;
            lineBytes += bytes.size();
        }
    }
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->done);
    EXPECT_NE(last->sentence.find("the host cut this monitor off"), std::string::npos) << last->sentence;
    EXPECT_LE(lineBytes, 256u << 10);
    ChannelClose(control);
    ChannelDestroy(control);
    EXPECT_EQ(host.Quit(), 0);
}

#if !defined(_WIN32)
// A process of another user that holds a name of its own and speaks the wire
// format to the control channel's socket is closed unheard, as on every
// channel: only the check of the user stands between its notify and the app,
// once the folder and the socket are opened to others.
TEST(HostControlTest, AProcessOfAnotherUserIsClosedUnheard) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run a peer as another user";
    }
    PrivateFolder dir;
    for (const auto& [variable, value] : dir.ChildEnvironment()) {
        vantu::test::SetThisProcessEnvironment(variable, value);
    }
    // Forked before this process starts any thread: the child's IPC layer
    // takes its name as this user, then the child becomes the other one.
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        const char started = IPCStartup("2000_other") ? 'y' : 'n';
        (void)!write(fromChild[1], &started, 1);
        char path[512] = {};
        if (read(toChild[0], path, sizeof path - 1) <= 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0) {
            _exit(80);
        }
        const int fd = vantu::test::ConnectRawSocket(path);
        if (fd < 0) {
            _exit(81);
        }
        const std::string bytes = vantu::test::HelloFrame("2000_other") +
                                  vantu::test::MessageFrame(1, vantu::control::NotifyRequest("1000_x", "intruder"));
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            _exit(0);  // refused before it could even write
        }
        pollfd readable{fd, POLLIN, 0};
        char byte;
        _exit(poll(&readable, 1, 20000) == 1 && read(fd, &byte, 1) <= 0 ? 0 : 82);
    }
    close(toChild[0]);
    close(fromChild[1]);
    char started = 'n';
    ASSERT_EQ(read(fromChild[0], &started, 1), 1);
    ASSERT_EQ(started, 'y');

    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    const std::unique_ptr<ChildProcess> listener = StartListener(dir, "1000_x", {"--count", "1"});
    ASSERT_TRUE(listener);
    const std::string socket = dir.IpcDir() + "/" + host.endpoint() + "." +
                               std::to_string(vantu::control::kControlChannelType) + ".sock";
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(dir.IpcDir().c_str(), 0711), 0);
    ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
    ASSERT_EQ(write(toChild[1], socket.data(), socket.size()), static_cast<ssize_t>(socket.size()));
    close(toChild[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "80: no setuid, 81: no connect, 82: the connection was kept; status " << status;
    close(fromChild[0]);
    ASSERT_EQ(chmod(dir.IpcDir().c_str(), 0700), 0);
    // The first notification the app gets is the one its own user sent after.
    const RunResult after = RunApp(dir, {"notify", "1000_x", "after"});
    EXPECT_EQ(after.status, 0) << after.error;
    EXPECT_EQ(listener->Wait(), 0);
    EXPECT_EQ(listener->Output(), "after\n");
    EXPECT_EQ(host.Quit(), 0);
}
#endif

}  // namespace
}  // namespace vantu::e2e
