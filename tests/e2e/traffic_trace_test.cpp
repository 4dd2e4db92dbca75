// vantu-host --trace, vantu-app monitor and list, as processes.
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/raw_socket.h"
#endif

#include <gtest/gtest.h>

#include "host/ipc.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/trace/trace_line.h"
#include "tests/e2e/host_session.h"
#include "tests/support/wire_frame.h"
#include "tests/support/this_process.h"

namespace vantu::e2e {
namespace {

using vantu::trace::TraceLine;

// The URL that vantu-app getinfo sends; the test compares its 33 bytes with the size in the trace.
constexpr const char* kGetInfoUrl = "app://vantu/vantu-app/getinfo.fun";
constexpr const char* kWrongCaseUrl = "app://vantu/x/GetInfo.fun";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line that does not parse fails the test but is left out, so the later lines are still read and
// handed to the checks.
std::vector<TraceLine> ReadTrace(const std::string& path) {
    std::vector<TraceLine> lines;
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);) {
        const std::optional<TraceLine> parsed = vantu::trace::ParseTraceLine(line);
        EXPECT_TRUE(parsed) << "not a trace line: " << line;
        if (parsed) {
            lines.push_back(*parsed);
        }
    }
    return lines;
}

// Gives the earliest line that matches both, or null. The pointer leads into the caller's vector,
// which must outlive it and not grow meanwhile.
const TraceLine* Find(const std::vector<TraceLine>& lines, const std::string& event, const std::string& app) {
    for (const TraceLine& line : lines) {
        if (line.event == event && line.app == app) {
            return &line;
        }
    }
    return nullptr;
}

// The verdict line of vantu-app explain: its last line.
std::string ExplainVerdict(const PrivateFolder& dir, const std::string& name, const std::string& url) {
    std::string output = RunApp(dir, {"--name", name, "explain", url}).output;
    // Dropping the final newline makes rfind stop at the one before the last line. With a single
    // line rfind finds nothing, and npos + 1 wraps to 0, which gives the whole text. The output
    // must not be empty here.
    output.pop_back();
    return output.substr(output.rfind('\n') + 1);
}

// Makes the traffic first, ends the host, and then reads the trace, so no check races the writer.
// The senders and receivers have names of their own, which is what lets Find pick out their lines.
TEST(TrafficTraceTest, EveryEventKindHasALineWithItsFields) {
    PrivateFolder dir;
    const std::string tracePath = dir.path() + "/trace.jsonl";
    HostSession host(dir, {"--trace=" + tracePath});
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    const std::unique_ptr<ChildProcess> listener = StartListener(dir, "1000_ear", {"--count", "1"});
    ASSERT_TRUE(listener);

    ASSERT_EQ(RunApp(dir, {"--name", "1000_asker", "getinfo"}).status, 0);
    // The 200 ms given here comes after the long default and wins, so a request that gets no reply
    // ends soon, with status 3.
    ASSERT_EQ(RunApp(dir, {"--name", "1000_wrong", "--timeout", "200", "request", kWrongCaseUrl}).status, 3);
    // 10 bytes of prefix, 5000 of method and 4 of suffix make 5014, well past the 1024 bytes of
    // method that the trace keeps.
    const std::string longUrl = "app://x/y/" + std::string(5000, 'm') + ".fun";
    ASSERT_EQ(RunApp(dir, {"--name", "1000_long", "--timeout", "200", "request", longUrl}).status, 3);
    ASSERT_TRUE(host.process().Write("notify 1000_ear hi\n"));
    ASSERT_EQ(listener->Wait(), 0);
    ASSERT_TRUE(host.process().Write("notify 5_nobody hi\n"));
    // One byte above the limit. No app is called 6_big either, yet the reason checked below is the
    // size and not the missing peer, so the size has to be tested first.
    ASSERT_TRUE(host.process().Write("notify 6_big " + std::string(vantu::ipc::kMaxPayloadBytes + 1, 'n') + "\n"));
#if !defined(_WIN32)
    // A message before any hello is dropped unread and its connection closed.
    const int raw = vantu::test::ConnectRawSocket(dir.IpcDir() + "/" + host.endpoint() + ".1.sock");
    ASSERT_GE(raw, 0);
    const std::string frame = vantu::test::MessageFrame(4, "abc");
    ASSERT_EQ(::write(raw, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // The socket turns readable when the host closes it, so this waits until the drop has happened
    // and Quit cannot overtake it.
    pollfd readable{raw, POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, 10000), 1);
    ::close(raw);
#endif
    ASSERT_EQ(host.Quit(), 0);

    const std::vector<TraceLine> lines = ReadTrace(tracePath);
    const TraceLine* request = Find(lines, "request", "1000_asker");
    ASSERT_NE(request, nullptr) << ReadFile(tracePath);
    EXPECT_EQ(request->channel, 1u);
    ASSERT_TRUE(request->id);
    EXPECT_NE(*request->id, 0);
    EXPECT_EQ(request->method, "getinfo");
    EXPECT_EQ(request->bytes, std::string(kGetInfoUrl).size());
    EXPECT_FALSE(request->verdict);

    const TraceLine* reply = Find(lines, "reply", "1000_asker");
    ASSERT_NE(reply, nullptr) << ReadFile(tracePath);
    EXPECT_EQ(reply->id, request->id);
    EXPECT_EQ(reply->method, "getinfo");
    EXPECT_EQ(reply->bytes, 126u);  // the getinfo object of the example profile and its NUL
    EXPECT_GE(reply->t, request->t);

    const TraceLine* unanswered = Find(lines, "request", "1000_wrong");
    ASSERT_NE(unanswered, nullptr) << ReadFile(tracePath);
    EXPECT_EQ(unanswered->method, "GetInfo");
    // The trace and explain must give the same words for the same URL and sender, so the two
    // cannot drift apart.
    EXPECT_EQ(unanswered->verdict, ExplainVerdict(dir, "1000_wrong", kWrongCaseUrl));
    EXPECT_EQ(Find(lines, "reply", "1000_wrong"), nullptr);

    // One large request makes a line of bounded size; bytes tells its length.
    const TraceLine* large = Find(lines, "request", "1000_long");
    ASSERT_NE(large, nullptr) << ReadFile(tracePath);
    EXPECT_EQ(large->bytes, longUrl.size());
    // Of the 5000 letters the first 1024 stay and three dots mark the cut, which gives 1027, also
    // the bound on the verdict below.
    EXPECT_EQ(large->method, std::string(1024, 'm') + "...");
    ASSERT_TRUE(large->verdict);
    EXPECT_LE(large->verdict->size(), 1027u);

    const TraceLine* notify = Find(lines, "notify", "1000_ear");
    ASSERT_NE(notify, nullptr) << ReadFile(tracePath);
    EXPECT_EQ(notify->channel, 33u);
    EXPECT_EQ(notify->bytes, 2u);
    EXPECT_FALSE(notify->method);

    const TraceLine* gone = Find(lines, "disconnect", "1000_asker");
    ASSERT_NE(gone, nullptr) << ReadFile(tracePath);
    EXPECT_FALSE(gone->id);
    EXPECT_FALSE(gone->bytes);

    const TraceLine* drop = Find(lines, "drop", "5_nobody");
    ASSERT_NE(drop, nullptr) << ReadFile(tracePath);
    EXPECT_EQ(drop->message, "notify");
    EXPECT_EQ(drop->direction, "out");
    EXPECT_EQ(drop->bytes, 2u);
    EXPECT_EQ(drop->reason, "no such peer");

    // Refused for its size before any transport: the trace and the host's
    // own warning both tell it.
    const TraceLine* oversize = Find(lines, "drop", "6_big");
    ASSERT_NE(oversize, nullptr) << ReadFile(tracePath);
    EXPECT_EQ(oversize->reason, "too large");
    EXPECT_EQ(oversize->bytes, vantu::ipc::kMaxPayloadBytes + 1u);
    EXPECT_NE(host.process().Error().find("a notification to 6_big was not sent"), std::string::npos)
        << host.process().Error();
#if !defined(_WIN32)
    // What came in is told as far as it was read: no method from bytes never read.
    const TraceLine* unread = Find(lines, "drop", "");
    ASSERT_NE(unread, nullptr) << ReadFile(tracePath);
    EXPECT_EQ(unread->reason, "no hello");
    EXPECT_EQ(unread->message, "request");
    EXPECT_EQ(unread->direction, "in");
    EXPECT_EQ(unread->id, 4);
    EXPECT_EQ(unread->bytes, 3u);
    EXPECT_FALSE(unread->method);
    EXPECT_FALSE(unread->verdict);
#endif
}

TEST(TrafficTraceTest, MonitorFollowsTheTraceAsItGrowsInPlainTextOffATerminal) {
    PrivateFolder dir;
    const std::string tracePath = dir.path() + "/trace.jsonl";
    HostSession host(dir, {"--trace", tracePath});
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    // Started before the traffic, so it shows lines written while it follows.
    const std::unique_ptr<ChildProcess> monitor = StartApp(dir, {"monitor", tracePath, "--count=3"});
    ASSERT_EQ(RunApp(dir, {"--name", "1000_asker", "nickname", "10001"}).status, 0);
    // The run makes three events: request, reply and disconnect. With --count=3 the monitor ends
    // by itself after the last of them, so nothing has to stop it.
    EXPECT_EQ(monitor->Wait(), 0) << monitor->Error();
    const std::string output = monitor->Output();
    for (const char* text : {"request     1000_asker  ch1 #1  getnickname  ",
                             "reply       1000_asker  ch1 #1  getnickname  10 B", "disconnect  1000_asker  ch1\n"}) {
        EXPECT_NE(output.find(text), std::string::npos) << text << "\nactual:\n" << output;
    }
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "colour off a terminal";
    EXPECT_EQ(host.Quit(), 0);

    // A drop says what was dropped, which way, and why.
    TraceLine drop;
    drop.t = 2;
    drop.event = "drop";
    drop.app = "1000_big";
    drop.channel = 1;
    drop.id = 5;
    drop.bytes = 2000000;
    drop.message = "request";
    drop.direction = "in";
    drop.reason = "too large";
    const std::string dropPath = dir.path() + "/drop.jsonl";
    std::ofstream(dropPath) << vantu::trace::FormatTraceLine(drop) << "\n";
    const RunResult shown = RunApp(dir, {"monitor", dropPath, "--count=1"});
    EXPECT_EQ(shown.status, 0) << shown.error;
    EXPECT_TRUE(Holds(shown.output, "drop        1000_big  ch1 #5  request in: too large  2000000 B"));
}

// A small valid request line. The number serves as both time and identifier, so lines made with
// rising numbers are in order and can be told apart; tests then change the fields they are about.
TraceLine RequestLine(const std::string& app, std::int32_t id) {
    TraceLine line;
    line.t = id;
    line.event = "request";
    line.app = app;
    line.channel = 1;
    line.id = id;
    line.method = "getinfo";
    line.bytes = 34;
    return line;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after the start of a match, so overlapping ones count too:
    // aa occurs twice in aaa.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(TrafficTraceTest, MonitorShowsWhatEachLineHoldsWithControlBytesEscaped) {
    PrivateFolder dir;
    TraceLine lost = RequestLine("1000_after_a_gap", 1);
    lost.lost = 3;
    TraceLine refused = RequestLine("1000_refused", 2);
    refused.method = "nosuch";
    refused.verdict = "no handler for this method";
    // Bytes a peer chose, which must not reach the terminal as they are.
    TraceLine hostile = RequestLine(std::string("1000_\x1b[2J\x1f\x7f"), 3);
    // U+009B and U+009D (a command and an operating system command to a
    // terminal that takes 8-bit controls) as UTF-8; U+00A0 and U+20AC, whose
    // bytes hold 0x82 and 0xA0, are text.
    TraceLine c1 = RequestLine(std::string("1000_\xC2\x9B" "2J\xC2\x9D" "0;x\xC2\xA0\xE2\x82\xAC"), 4);
    // Order matters: the first two rows are what the run with --count=2 must show, and the address
    // test below relies on it.
    const struct {
        const char* name;
        TraceLine line;
        std::string shown;
    } cases[] = {
        {"events lost before it", lost, "(3 events before this one were not traced)\n"},
        {"a verdict", refused, "1000_refused  ch1 #2  nosuch  34 B  no handler for this method"},
        {"control bytes", hostile, "1000_\\x1B[2J\\x1F\\x7F  ch1 #3  getinfo  34 B"},
        {"C1 controls", c1, "1000_\\xC2\\x9B2J\\xC2\\x9D0;x\xC2\xA0\xE2\x82\xAC  ch1 #4  getinfo  34 B"},
    };
    const std::string path = dir.path() + "/trace.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        for (const auto& c : cases) {
            out << vantu::trace::FormatTraceLine(c.line) << "\n\n";  // blank lines are no trace lines, and no news
        }
    }
    // The block above has closed the file, so the monitor finds it complete. The count of two
    // covers events; the note about lost ones is not counted.
    const RunResult shown = RunApp(dir, {"monitor", path, "--count=2"});
    EXPECT_EQ(shown.status, 0) << shown.error;
    EXPECT_EQ(shown.error, "");
    // The three newlines end the note, the first event and the second; the blank lines in the
    // trace add none.
    EXPECT_EQ(Occurrences(shown.output, "\n"), 3u) << "two events, the first after its note:\n" << shown.output;
    for (const auto& c : cases) {
        // The address tells the row, which works because c is a reference into the array: rows 0
        // and 1 must appear once, rows 2 and 3 not at all.
        EXPECT_EQ(Occurrences(shown.output, c.shown), &c >= &cases[2] ? 0u : 1u) << c.name << "\n" << shown.output;
    }
    // With no count the monitor goes through the whole file and stops after 300 ms without news,
    // so the rows with control bytes are shown now, escaped.
    const RunResult all = RunApp(dir, {"--timeout", "300", "monitor", path});
    for (const auto& c : cases) {
        EXPECT_EQ(Occurrences(all.output, c.shown), 1u) << c.name << "\n" << all.output;
    }
    EXPECT_EQ(all.output.find('\x1b'), std::string::npos) << all.output;
    EXPECT_EQ(all.output.find("\xC2\x9B"), std::string::npos) << all.output;
}

TEST(TrafficTraceTest, MonitorShowsASkippedLineEscapedAndCutAndPassesOverOneTooLong) {
    PrivateFolder dir;
    const std::string path = dir.path() + "/trace.jsonl";
    const std::string after = vantu::trace::FormatTraceLine(RequestLine("1000_after", 1));
    // The literal is split after \x9B because a hex escape takes in as many hex digits as follow,
    // and the 2 would join it. The second line is 204800 braces; the third is a good one, which
    // shows that reading went on.
    std::ofstream(path, std::ios::binary) << "\x1b]0;owned\x07\xC2\x9B" "2J\x9B not json " << std::string(200, 'x') << "\n"
                                          << std::string(200u << 10, '{') << "\n"
                                          << after << "\n";
    const RunResult shown = RunApp(dir, {"monitor", path, "--count=1"});
    EXPECT_EQ(shown.status, 0) << shown.error;
    EXPECT_TRUE(Holds(shown.output, "1000_after"));
    EXPECT_NE(shown.error.find("skipped a line that is not a trace line: \\x1B]0;owned\\x07\\xC2\\x9B2J\\x9B not json"),
              std::string::npos)
        << shown.error;
    EXPECT_EQ(shown.error.find('\x1b'), std::string::npos) << shown.error;
    EXPECT_EQ(shown.error.find("\xC2\x9B"), std::string::npos) << shown.error;
    EXPECT_TRUE(Holds(shown.error, "skipped a line longer than"));
    // A limit of 1000 bytes on the whole of stderr rules out an echo of the 204800 braces.
    EXPECT_LT(shown.error.size(), 1000u) << "what stderr shows of a skipped line is cut";
}

TEST(TrafficTraceTest, MonitorShowsEachLineOnceAsTheTraceGrowsAndReadsARestartedTraceAfresh) {
    PrivateFolder dir;
    const std::string path = dir.path() + "/trace.jsonl";
    const std::string second = vantu::trace::FormatTraceLine(RequestLine("1000_second", 2)) + "\n";
    // Cutting the line in the middle leaves the file without a final newline, as a trace looks
    // while a write is under way.
    const std::size_t half = second.size() / 2;
    std::ofstream(path, std::ios::binary) << vantu::trace::FormatTraceLine(RequestLine("1000_first", 1)) << "\n"
                                          << second.substr(0, half);
    const std::unique_ptr<ChildProcess> monitor = StartApp(dir, {"monitor", path, "--count=4"});
    // The waits keep each change to the file behind the monitor's reading of the one before.
    // Without them the file might be truncated before the second line was seen.
    ASSERT_TRUE(monitor->WaitForOutput("1000_first")) << monitor->Error();
    // The rest of a line that the monitor has seen half of, and half of a
    // line that the host never finishes.
    const std::string cut = vantu::trace::FormatTraceLine(RequestLine("1000_cut", 9));
    std::ofstream(path, std::ios::binary | std::ios::app) << second.substr(half) << cut.substr(0, cut.size() / 2);
    ASSERT_TRUE(monitor->WaitForOutput("1000_second")) << monitor->Error() << monitor->Output();
    // A host started again with the same trace begins it anew, shorter.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << vantu::trace::FormatTraceLine(RequestLine("1000_c", 3))
                                                            << "\n";
    ASSERT_TRUE(monitor->WaitForOutput("1000_c")) << monitor->Error() << monitor->Output();
    std::ofstream(path, std::ios::binary | std::ios::app) << vantu::trace::FormatTraceLine(RequestLine("1000_d", 4))
                                                          << "\n";
    EXPECT_EQ(monitor->Wait(), 0) << monitor->Error();
    const std::string output = monitor->Output();
    // The space after each name matters: without it 1000_c would also be found in 1000_cut.
    for (const char* app : {"1000_first ", "1000_second ", "1000_c ", "1000_d "}) {
        EXPECT_EQ(Occurrences(output, app), 1u) << app << "\n" << output;
    }
    EXPECT_EQ(output.find("1000_cut"), std::string::npos) << output;
    // Empty stderr shows that the half lines were not reported as bad ones, neither the one
    // completed later nor the one lost in the restart.
    EXPECT_EQ(monitor->Error(), "");
}

TEST(TrafficTraceTest, ATraceThatCannotBeWrittenOrReadIsRefused) {
    PrivateFolder dir;
    const std::string missing = dir.path() + "/no/such/folder/trace.jsonl";
    const RunResult host = RunProgram(HostProgram(), {"--plugin", PluginPath(), "--trace", missing}, dir.ChildEnvironment());
    EXPECT_EQ(host.status, 1);
    EXPECT_EQ(host.output, "");
    EXPECT_TRUE(Holds(host.error, "cannot write the trace file " + missing));
    // An empty file name is a fault in the arguments and ends with 2, where a file that cannot be
    // opened ended with 1.
    const RunResult noName = RunProgram(HostProgram(), {"--plugin", PluginPath(), "--trace="}, dir.ChildEnvironment());
    EXPECT_EQ(noName.status, 2);

    const RunResult monitor = RunApp(dir, {"monitor", missing});
    EXPECT_EQ(monitor.status, 1);
    EXPECT_TRUE(Holds(monitor.error, "cannot read the trace " + missing));
    const std::string empty = dir.path() + "/empty.jsonl";
    std::ofstream(empty).close();
    // An empty trace is no error: the monitor waits for lines, and after 200 ms without one it
    // ends with 3.
    const RunResult quiet = RunApp(dir, {"--timeout", "200", "monitor", empty});
    EXPECT_EQ(quiet.status, 3) << quiet.error;
}

TEST(TrafficTraceTest, MonitorRefusesWhatIsNotARegularFileWhateverItsTimeout) {
    PrivateFolder dir;
#if defined(_WIN32)
    const std::vector<std::string> paths = {"NUL"};
#else
    // Opening a FIFO with no writer can block, and /dev/zero has no end, so a monitor that just
    // opened and read its file could hang on either.
    const std::string fifo = dir.path() + "/fifo.jsonl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> paths = {fifo, dir.path(), "/dev/zero"};
#endif
    for (const std::string& path : paths) {
        // 600000 ms is ten minutes; the refusal has to come from the check on the file, not from
        // the timeout running out.
        for (const char* timeout : {"200", "600000"}) {
            const RunResult monitor = RunApp(dir, {"--timeout", timeout, "monitor", path});
            EXPECT_EQ(monitor.status, 1) << path << " " << monitor.error;
            EXPECT_TRUE(Holds(monitor.error, "the trace " + path + " is not a regular file"));
        }
    }
}

#if !defined(_WIN32)
TEST(TrafficTraceTest, MonitorReadsASparseTraceOfManyGibibytesInBoundedPieces) {
    PrivateFolder dir;
    const std::string path = dir.path() + "/sparse.jsonl";
    // 64 GiB of NUL bytes, which take no room on the disk, and a trace line
    // past them. Bytes that bring no line are no news, so the quiet time
    // ends the read long before it comes to the line.
    {
        std::ofstream out(path, std::ios::binary);
        // The shift is done in std::streamoff because 64 times 2^30 does not fit a 32-bit int.
        // Writing past the end leaves the gap unallocated on file systems that support sparse
        // files.
        out.seekp(std::streamoff{64} << 30);
        out << "\n" << vantu::trace::FormatTraceLine(RequestLine("1000_past_the_gap", 1)) << "\n";
        ASSERT_TRUE(out.good());
    }
    const RunResult monitor = RunApp(dir, {"--timeout", "300", "monitor", path});
    EXPECT_EQ(monitor.status, 3) << monitor.error;
    EXPECT_EQ(monitor.output.find("1000_past_the_gap"), std::string::npos) << monitor.output;
    EXPECT_TRUE(Holds(monitor.error, "skipped a line longer than"));
    EXPECT_EQ(monitor.error.find("bad_alloc"), std::string::npos) << monitor.error;
}
#endif

#if !defined(_WIN32)
// A trace nobody reads (a FIFO held open and left full) must not hold up the
// host: events beyond the queue's bounds are counted as lost and the host
// answers on. One case crosses the bound on events, the other only the bound
// on the request bytes the queue keeps.
struct FloodCase {
    const char* name;
    // Requests of 21 bytes, sent first, which add many events but few bytes.
    int smallRequests;
    // Requests padded to the payload limit, which add few events but many bytes.
    int fullSizeRequests;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class TraceFloodTest : public testing::TestWithParam<FloodCase> {};

TEST_P(TraceFloodTest, AStuckTraceLosesEventsAndTheHostAnswersOn) {
    PrivateFolder dir;
    // This process is itself the app here, so the folder's environment must be set in it before
    // IPCStartup.
    for (const auto& [name, value] : dir.ChildEnvironment()) {
        vantu::test::SetThisProcessEnvironment(name, value);
    }
    const std::string fifo = dir.path() + "/trace.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened first, so the host's open does not wait for a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Nothing reads the FIFO until the traffic is over, so it fills up and the writing of the
    // trace gets stuck.
    HostSession host(dir, {"--trace", fifo});
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();

    ASSERT_TRUE(IPCStartup("1000_flood"));
    HCHANNEL channel = ChannelCreate(kRequestChannelType);
    ASSERT_NE(channel, nullptr);
    // Each request waits up to 10 s for its reply before the next is sent, so the host is shown to
    // answer while its trace is stuck. A failed ASSERT leaves just the lambda; the loops go on
    // after it.
    const auto roundTrip = [&](const std::string& url) {
        ASSERT_NE(ChannelSend(channel, host.endpoint().c_str(), url.data(), static_cast<std::uint32_t>(url.size())), 0);
        ASSERT_EQ(ChannelWaitForEvent(channel, 10000), kChannelEventPacket);
        DestroySharePacket(ChannelGetRecvPacket(channel));
    };
    const FloodCase& c = GetParam();
    for (int i = 0; i < c.smallRequests; ++i) {
        roundTrip("app://x/y/getinfo.fun");
    }
    const std::string head = "app://x/y/getinfo.fun?pad=";
    // The 26 bytes of head are taken off the padding, so the URL is exactly as long as the limit
    // allows.
    const std::string fullSize = head + std::string(vantu::ipc::kMaxPayloadBytes - head.size(), 'p');
    for (int i = 0; i < c.fullSizeRequests; ++i) {
        roundTrip(fullSize);
    }
    ChannelClose(channel);
    ChannelDestroy(channel);
    ASSERT_TRUE(IPCTryCleanup());

    std::string text;
    // Reading goes on beside Quit, since a host with lines left to write could not finish them
    // while the FIFO is full. Clearing the flags makes a read wait for data and not fail when the
    // FIFO is empty for a moment.
    std::thread drain([&] {
        ::fcntl(reader, F_SETFL, 0);
        char buffer[65536];
        // A read gives 0 once the host, the one writer, has closed the FIFO, so the loop ends with
        // the host.
        for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
    });
    EXPECT_EQ(host.Quit(), 0);
    drain.join();
    ::close(reader);
    std::uint64_t lost = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::optional<TraceLine> parsed = vantu::trace::ParseTraceLine(line);
        ASSERT_TRUE(parsed) << line;
        // A line carries the number of events lost before it, so the sum over the lines is the
        // loss that the trace reports.
        lost += parsed->lost;
    }
    EXPECT_GT(lost, 0u);
}

// The second case sends 524 requests against 3000 in the first, so its losses must come from the
// 24 full-size ones.
INSTANTIATE_TEST_SUITE_P(Bounds, TraceFloodTest,
                         testing::Values(FloodCase{"ManyEvents", 3000, 0}, FloodCase{"ManyRequestBytes", 500, 24}),
                         [](const testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });
#endif

TEST(AppListTest, ListsTheLiveEndpointsAndMarksTheHosts) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    // Without --count it goes on listening, so it is live while list runs and has to be terminated
    // afterwards.
    const std::unique_ptr<ChildProcess> listener = StartListener(dir, "1000_ear");
    ASSERT_TRUE(listener);
    const RunResult list = RunApp(dir, {"list"});
    EXPECT_EQ(list.status, 0) << list.error;
    // The whole output is compared, so the run of list must not show itself as an endpoint.
    EXPECT_EQ(list.output, "1000_ear\n" + host.endpoint() + "  (host)\n");
    EXPECT_TRUE(Holds(list.error, dir.IpcDir()));
    listener->Terminate();
    EXPECT_EQ(host.Quit(), 0);
}

}  // namespace
}  // namespace vantu::e2e
