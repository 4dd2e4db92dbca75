// vantu-app as a process against a running host: replies, exit codes, usage.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/host_session.h"

namespace vantu::e2e {
namespace {

// Each test gets a fresh folder and a fresh host, because GoogleTest builds a new fixture object
// for every test. Tests that must run without a host, or that end it themselves, are plain TESTs
// instead.
class AppCommandTest : public testing::Test {
protected:
    // An empty endpoint means that the host did not come up. The fatal assertion makes GoogleTest
    // skip the test body, so no app is run against a missing host.
    void SetUp() override { ASSERT_FALSE(m_host.endpoint().empty()) << m_host.process().Error(); }
    // Checking the status here makes each test of the fixture also a test that the host survived
    // it and ended cleanly.
    void TearDown() override { EXPECT_EQ(m_host.Quit(), 0); }

    RunResult App(const std::vector<std::string>& arguments) { return RunApp(m_dir, arguments); }

    // Must stay declared before m_host: the session is built from this folder and has to be
    // destroyed before it.
    PrivateFolder m_dir;
    HostSession m_host{m_dir};
};

struct ReplyCase {
    const char* name;
    std::vector<std::string> arguments;
    // Compared byte for byte, with the line end. A std::string can also hold the NUL that some raw
    // replies end with.
    std::string output;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReplyCase.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class AppReplyTest : public AppCommandTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(AppReplyTest, PrintsTheReplyAndExitsZero) {
    const RunResult result = App(GetParam().arguments);
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.output, GetParam().output);
}

// Without --raw the app ends a reply with a line feed; with it the reply's own bytes come through.
// "Ada Quill" is 9 characters, so the length 10 takes in the NUL, which a string built from the
// bare literal would lose. The names the lambda returns become parts of test names and must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Commands, AppReplyTest,
    testing::Values(
        ReplyCase{"GetInfo", {"getinfo"},
                  "{\"key\":\"3f9a1c7e5b2d4086a1e9c3b7d5f20e48\",\"longnickname\":\"Ada Quill, at the front desk\","
                  "\"nickname\":\"Ada Quill\",\"uin\":\"10001\"}\n"},
        // getnickname sends the text itself: the quote is not escaped.
        ReplyCase{"NicknameWithQuote", {"nickname", "10002"}, "Sam \"Sparky\" Ortiz\n"},
        ReplyCase{"NicknameInUtf8", {"nickname", "10003"}, "Zo\xC3\xAB Brandt\n"},
        ReplyCase{"RawNicknameKeepsItsNul", {"--raw", "nickname", "10001"}, std::string("Ada Quill\0", 10)},
        ReplyCase{"RawSetHasNoNul", {"--raw", "set", "k=v"}, "{\"succeed\":true}"},
        ReplyCase{"SetEmptyValueIsRefused", {"set", "a=1", "b="}, "{\"succeed\":false}\n"},
        ReplyCase{"RequestByUrl", {"request", "app://any/thing/getnickname.fun?uin=10003"}, "Zo\xC3\xAB Brandt\n"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// 77_one writes and 77_two reads, so what they share is the number before the underscore. The
// argument mode=a=b is split at its first equals sign, into the field mode and the value a=b.
TEST_F(AppCommandTest, SetThenGetReadsTheValueBackUnderTheSendersAppNumber) {
    EXPECT_EQ(App({"--name", "77_one", "set", "mode=a=b", "n=5"}).output, "{\"succeed\":true}\n");
    EXPECT_EQ(App({"--name", "77_two", "get", "mode"}).output, "{\"succeed\":true,\"mode\":a=b}\n");
    EXPECT_EQ(App({"--name", "77_two", "get", "n"}).output, "{\"succeed\":true,\"n\":5}\n");
    // Another app number does not see app 77's values.
    const RunResult other = App({"--name", "78_one", "get", "mode"});
    // A field without a value still gets a reply, hence status 0; the exact text is left open.
    EXPECT_EQ(other.status, 0);
    EXPECT_NE(other.output, "{\"succeed\":true,\"mode\":a=b}\n");
}

// Unlike the shortcuts, request does not check what it sends. An unknown command, a known one in
// the wrong case and a sender without an app number all go out, and each run ends with status 3
// once the timeout has passed.
TEST_F(AppCommandTest, RequestSendsWhatItIsGivenAndWaitsOutTheTimeout) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--timeout", "300", "request", "app://vantu/x/nosuch.fun"},
             {"--timeout", "300", "request", "app://vantu/x/GetInfo.fun"},
             {"--timeout", "300", "--name", "noappnumber", "request", "app://vantu/x/getappconfig.fun?field=a"}}) {
        const RunResult result = App(arguments);
        EXPECT_EQ(result.status, 3) << testing::PrintToString(arguments) << result.error;
        EXPECT_EQ(result.output, "");
        EXPECT_TRUE(Holds(result.error, "no reply from " + m_host.endpoint()));
    }
}

// GNU conventions: options after the command, --opt=value, and -- before an
// operand that starts with '-'.
TEST_F(AppCommandTest, OptionsFollowGnuConventions) {
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
    };
    // The order matters for the last two cases: the first stores the value v under the field -k,
    // and the second reads it back under the same app number, 77.
    for (const Case& c : std::vector<Case>{
             {{"nickname", "10001", "--host", m_host.endpoint()}, "Ada Quill\n"},
             {{"--host=" + m_host.endpoint(), "--timeout=2000", "nickname", "10002"}, "Sam \"Sparky\" Ortiz\n"},
             {{"nickname", "--raw", "10001"}, std::string("Ada Quill\0", 10)},
             {{"--name=77_dash", "set", "--", "-k=v"}, "{\"succeed\":true}\n"},
             {{"get", "--name", "77_dash", "--", "-k"}, "{\"succeed\":true,\"-k\":v}\n"}}) {
        const RunResult result = App(c.arguments);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(c.arguments) << result.error;
        EXPECT_EQ(result.output, c.output) << testing::PrintToString(c.arguments);
    }
}

// The shortcuts know from the plug-in's parser when no reply can come: they
// send nothing and need no host to say so.
TEST(AppCommandRefusalTest, ShortcutsThatCanGetNoReplyExitThreeAtOnceWithExplainsReason) {
    // No host is started in this folder. A command that went looking for one would exit 4, so
    // status 3 shows that the refusal came first.
    PrivateFolder dir;
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {{"nickname", "abc"}, "the uin value \"abc\" is refused"},
             {{"nickname", "12345678901"}, "the uin value \"12345678901\" is refused"},
             {{"open-chat", "+5"}, "the uin value \"+5\" is refused"},
             {{"--name", "noappnumber", "get", "theme"}, "the sender name \"noappnumber\" has no app number"},
             {{"--name", "weather", "set", "a=1"}, "the sender name \"weather\" has no app number"}}) {
        const RunResult result = RunApp(dir, c.arguments);
        EXPECT_EQ(result.status, 3) << testing::PrintToString(c.arguments) << result.error;
        EXPECT_EQ(result.output, "");
        EXPECT_TRUE(Holds(result.error, "sent nothing"));
        EXPECT_TRUE(Holds(result.error, c.reason));
    }
}

TEST_F(AppCommandTest, HostIsTakenFromTheOptionOrTheEnvironment) {
    EXPECT_EQ(App({"--host", m_host.endpoint(), "nickname", "10001"}).output, "Ada Quill\n");
    EXPECT_EQ(RunApp(m_dir, {"nickname", "10001"}, {{"VANTU_HOST", m_host.endpoint()}}).output, "Ada Quill\n");
    // The fixture's host is alive in the same folder, yet the app does not fall back to it when
    // --host names another one.
    const RunResult dead = App({"--host", "Vantu_1", "getinfo"});
    EXPECT_EQ(dead.status, 4);
    EXPECT_TRUE(Holds(dead.error, "Vantu_1"));
}

TEST_F(AppCommandTest, SeveralLiveHostsExitFourAndNameThem) {
    // Shares the folder with m_host, so an app without --host finds two candidates. TearDown ends
    // m_host alone, which is why this one is quit at the end of the test.
    HostSession second(m_dir);
    ASSERT_FALSE(second.endpoint().empty()) << second.process().Error();
    const RunResult result = App({"getinfo"});
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(Holds(result.error, "several hosts"));
    EXPECT_TRUE(Holds(result.error, second.endpoint()));
    EXPECT_TRUE(Holds(result.error, m_dir.IpcDir()));
    EXPECT_EQ(second.Quit(), 0);
}

TEST(AppCommandHostGoneTest, AWaitingRequestExitsFourWhenTheHostGoesAway) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    // open_chatwin is never answered; the host prints its chat line once the
    // request is in, and then goes away while the app waits.
    const auto app = StartApp(dir, {"--timeout", "600000", "request", "app://v/a/open_chatwin.fun?uin=10002"});
    // Terminating before this line appears could catch the app while it is still looking for the
    // host. The long timeout keeps status 3 from coming before the 4 expected below.
    ASSERT_TRUE(host.process().WaitForOutput("chat 10002"));
    host.process().Terminate();
    EXPECT_EQ(app->Wait(), 4);
    EXPECT_NE(app->Error().find("the host went away"), std::string::npos) << app->Error();
}

TEST(AppCommandNoHostTest, NoHostExitsFourAndSaysWhereItLooked) {
    PrivateFolder dir;
    {
        // A host that stopped leaves its files behind without their lock.
        HostSession stopped(dir);
        ASSERT_FALSE(stopped.endpoint().empty()) << stopped.process().Error();
        ASSERT_EQ(stopped.Quit(), 0);
    }
    for (const char* command : {"getinfo", "open-chat"}) {
        std::vector<std::string> arguments{command};
        // open-chat gets an operand, while getinfo would refuse one as a usage error with status
        // 2.
        if (std::string(command) == "open-chat") {
            arguments.push_back("10002");
        }
        const RunResult result = RunApp(dir, arguments);
        EXPECT_EQ(result.status, 4) << command;
        EXPECT_EQ(result.output, "");
        EXPECT_TRUE(Holds(result.error, "no host is running"));
        EXPECT_TRUE(Holds(result.error, dir.IpcDir()));
    }
}

TEST(AppCommandUsageTest, UsageErrorsExitTwoWithoutSendingAnything) {
    PrivateFolder dir;
    // No host runs here either, so status 2 instead of 4 shows that the command line is judged
    // before any search for a host.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {},
             {"frobnicate"},
             {"getinfo", "extra"},
             {"nickname"},
             {"--timeout", "soon", "getinfo"},
             {"--name"},
             {"set"},
             {"set", "novalue"},
             // These would carry other parameters than those given.
             {"set", "a&b=1"},
             {"set", "a=1&uin=2"},
             {"nickname", "1&uin=2"},
             {"get", "theme&field=other"},
             {"listen", "--count", "0"},
             {"listen", "--count"},
             {"getinfo", "--count", "1"},
             {"getinfo", "--bogus"},
             {"getinfo", "--raw=yes"},
             {"--timeout=", "getinfo"}}) {
        const RunResult result = RunApp(dir, arguments);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(result.output, "");
        // rfind with position 0 matches at the very start or not at all, which makes it a prefix
        // test.
        EXPECT_EQ(result.error.rfind("vantu-app: ", 0), 0u) << result.error;
    }
    // Asked-for help goes to the standard output with status 0, whereas the usage errors above
    // leave that output empty.
    const RunResult help = RunApp(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"Exit status", "VANTU_HOST", "VANTU_IPC_DIR"}) {
        EXPECT_NE(help.output.find(text), std::string::npos) << text;
    }
    const RunResult version = RunApp(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(IsVersionText("vantu-app", version.output));
}

// listen needs no host to start: in this empty folder it waits out its timeout and gives the same
// status as a request without a reply.
TEST(AppCommandListenTest, ListenWithATimeoutExitsThreeWhenNothingComes) {
    PrivateFolder dir;
    const RunResult result = RunApp(dir, {"--timeout", "200", "listen"});
    EXPECT_EQ(result.status, 3) << result.error;
    EXPECT_EQ(result.output, "");
}

}  // namespace
}  // namespace vantu::e2e
