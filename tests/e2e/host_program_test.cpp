// vantu-host as a process: its fixed lines, its commands, its signals.
#if !defined(_WIN32)
#include <signal.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/host_session.h"
#include "tests/support/host_starter.h"

namespace vantu::e2e {
namespace {

constexpr const char* kGetInfoReply =
    "{\"key\":\"3f9a1c7e5b2d4086a1e9c3b7d5f20e48\",\"longnickname\":\"Ada Quill, at the front desk\","
    "\"nickname\":\"Ada Quill\",\"uin\":\"10001\"}\n";

TEST(HostProgramTest, ReadyLineNamesTheEndpointMadeFromItsProcessId) {
    PrivateFolder dir;
    HostSession host(dir);
    EXPECT_EQ(host.endpoint(), "Vantu_" + std::to_string(host.process().pid())) << host.process().Error();
    EXPECT_EQ(host.Quit(), 0);
    EXPECT_EQ(host.process().Output(), "ready " + host.endpoint() + "\nstopped\n");
}

// Left out on Windows: wine cannot raise a console control event for a child,
// so Ctrl-C and Ctrl-Break cannot be sent from a test there.
#if !defined(_WIN32)
class HostStopSignalTest : public testing::TestWithParam<int> {};

TEST_P(HostStopSignalTest, SignalShutsDownPrintsStoppedAndExitsZero) {
    PrivateFolder dir;
    // The trace's writer is a thread that starts before the plug-in's: the
    // signal must reach the host's watcher whichever threads are up.
    HostSession host(dir, {"--trace", dir.path() + "/trace.log"});
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    host.process().Signal(GetParam());
    EXPECT_EQ(host.process().Wait(), 0);
    EXPECT_EQ(host.process().Output(), "ready " + host.endpoint() + "\nstopped\n");
    EXPECT_NE(host.process().Error().find("ShutDown took"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, HostStopSignalTest, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("Sigterm") : std::string("Sigint");
                         });
#endif

TEST(HostProgramTest, EndOfInputDoesNotStopTheHost) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    host.process().CloseInput();
    EXPECT_FALSE(host.process().Wait(std::chrono::milliseconds(300)).has_value());

    const RunResult app = RunApp(dir, {"getinfo"});
    EXPECT_EQ(app.status, 0) << app.error;
    EXPECT_EQ(app.output, kGetInfoReply);

#if defined(_WIN32)
    // Without its input and without signals, the host can only be ended.
    host.process().Terminate();
#else
    host.process().Signal(SIGTERM);
    EXPECT_EQ(host.process().Wait(), 0);
    EXPECT_NE(host.process().Output().find("stopped\n"), std::string::npos);
#endif
}

TEST(HostProgramTest, ALastCommandWithoutALineEndRunsAtTheEndOfInput) {
    const std::vector<std::string> endings{"quit"
#if defined(_WIN32)
                                           ,
                                           "quit\r\n"  // as Windows programs end their lines
#endif
    };
    for (const std::string& input : endings) {
        PrivateFolder dir;
        HostSession host(dir);
        ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
        ASSERT_TRUE(host.process().Write(input));
        host.process().CloseInput();
        EXPECT_EQ(host.process().Wait(), 0) << host.process().Error();
        EXPECT_NE(host.process().Output().find("stopped\n"), std::string::npos) << host.process().Output();
    }
}

TEST(HostProgramTest, NotifyReachesTheListeningAppFromTheReaderThread) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    const std::unique_ptr<ChildProcess> listener = StartListener(dir, "1000_listener", {"--count", "2"});
    ASSERT_TRUE(listener);

    ASSERT_TRUE(host.process().Write("notify 1000_listener hello there\n"));
    ASSERT_TRUE(listener->WaitForOutput("hello there\n")) << listener->Error();
    ASSERT_TRUE(host.process().Write("notify 1000_listener Zo\xC3\xAB  two blanks\n"));
    EXPECT_EQ(listener->Wait(), 0);
    EXPECT_EQ(listener->Output(), "hello there\nZo\xC3\xAB  two blanks\n");
    EXPECT_EQ(host.Quit(), 0);
}

TEST(HostProgramTest, RawListenPrintsTheMessageBytesWithoutNulOrLineEnd) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    const std::unique_ptr<ChildProcess> listener = StartListener(dir, "7_raw", {"--raw", "--count", "1"});
    ASSERT_TRUE(listener);
    ASSERT_TRUE(host.process().Write("notify 7_raw {\"n\":1}\n"));
    EXPECT_EQ(listener->Wait(), 0);
    EXPECT_EQ(listener->Output(), "{\"n\":1}");
    EXPECT_EQ(host.Quit(), 0);
}

TEST(HostProgramTest, BadCommandsAreReportedAndTheHostKeepsRunning) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    ASSERT_TRUE(host.process().Write("launch\nnotify onlyapp\n\n"));
    EXPECT_TRUE(host.process().WaitForError("unknown command"));
    EXPECT_TRUE(host.process().WaitForError("notify needs an app name and a message"));
    EXPECT_EQ(RunApp(dir, {"getinfo"}).status, 0);
    EXPECT_EQ(host.Quit(), 0);
}

TEST(HostProgramTest, OpenChatPrintsTheChatLineAndTheAppGetsNoReply) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    const RunResult app = RunApp(dir, {"open-chat", "10002"});
    EXPECT_EQ(app.status, 0) << app.error;
    EXPECT_EQ(app.output, "");
    EXPECT_TRUE(host.process().WaitForOutput("chat 10002\n")) << host.process().Output();
    EXPECT_EQ(host.Quit(), 0);
}

// Left out on Windows, whose build keeps the store in memory.
#if !defined(_WIN32)
TEST(HostProgramTest, ValuesSurviveARestartWithTheSameStore) {
    PrivateFolder dir;
    {
        HostSession host(dir);
        ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
        const RunResult set = RunApp(dir, {"set", "theme=42", "title=\"dark\""});
        EXPECT_EQ(set.status, 0) << set.error;
        EXPECT_EQ(set.output, "{\"succeed\":true}\n");
        EXPECT_EQ(host.Quit(), 0);
    }
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    EXPECT_EQ(RunApp(dir, {"get", "theme"}).output, "{\"succeed\":true,\"theme\":42}\n");
    EXPECT_EQ(RunApp(dir, {"get", "title"}).output, "{\"succeed\":true,\"title\":\"dark\"}\n");
    EXPECT_EQ(host.Quit(), 0);
}
#endif

TEST(HostProgramTest, CommandLineErrorsExitTwoAndHelpExitsZero) {
    PrivateFolder dir;
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--plugin"},
             {"--plugin="},
             {"--plugin", PluginPath(), "--bogus"},
             {"--plugin", PluginPath(), "extra"},
             {"--plugin", PluginPath(), "--help=1"}}) {
        const RunResult result = RunProgram(HostProgram(), arguments, dir.ChildEnvironment());
        EXPECT_EQ(result.status, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(result.output, "");
        EXPECT_NE(result.error.find("vantu-host: "), std::string::npos);
    }
    const RunResult help = RunProgram(HostProgram(), {"--help"}, dir.ChildEnvironment());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: vantu-host [--plugin PATH]"), std::string::npos);
    EXPECT_NE(help.output.find("VANTU_IPC_DIR"), std::string::npos);
    const RunResult version = RunProgram(HostProgram(), {"--version"}, dir.ChildEnvironment());
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(IsVersionText("vantu-host", version.output));
#if defined(_WIN32)
    // This build has no SQLite: it says so, and refuses a store file.
    EXPECT_TRUE(Holds(help.output, "kept in memory only"));
    const RunResult store =
        RunProgram(HostProgram(), {"--plugin", PluginPath(), "--store", dir.StorePath()}, dir.ChildEnvironment());
    EXPECT_EQ(store.status, 2);
    EXPECT_TRUE(Holds(store.error, "keeps the store in memory"));
#endif
}

// A copy of vantu-host in the folder, with what it and the plug-in load
// from beside it on Windows, and the environment that lets it load the
// build's libraries elsewhere.
std::filesystem::path CopyHostProgram(const std::filesystem::path& folder, Environment* environment) {
    namespace fs = std::filesystem;
    const fs::path built(HostProgram());
    fs::create_directories(folder);
    fs::copy_file(built, folder / built.filename());
#if defined(_WIN32)
    static_cast<void>(environment);
    for (const fs::directory_entry& entry : fs::directory_iterator(built.parent_path())) {
        if (entry.path().extension() == ".dll" && entry.path().filename() != fs::path(PluginPath()).filename()) {
            fs::copy_file(entry.path(), folder / entry.path().filename());
        }
    }
#else
    (*environment)["LD_LIBRARY_PATH"] = built.parent_path().string();
#endif
    return folder / built.filename();
}

// The program started with no option but the store (which the Windows
// build lacks), asked for getinfo and stopped: the reply and what the host
// wrote to its standard error; empty when it did not get ready.
struct UnaidedRun {
    std::string getinfo;
    std::string error;
};

UnaidedRun RunWithoutOptions(const std::string& program, const PrivateFolder& dir, const Environment& environment) {
#if defined(_WIN32)
    const std::vector<std::string> arguments;
#else
    const std::vector<std::string> arguments{"--store", dir.StorePath()};
#endif
    vantu::test::StartedHost host = vantu::test::StartHost(program, arguments, environment);
    if (!host.process || host.endpoint.empty()) {
        ADD_FAILURE() << host.error;
        return {};
    }
    UnaidedRun run{RunApp(dir, {"getinfo"}).output, {}};
    EXPECT_TRUE(host.process->Write("quit\n"));
    EXPECT_EQ(host.process->Wait(), 0);
    run.error = host.process->Error();
    return run;
}

// Without --plugin and --profile the host takes both from where they lie
// beside its program in each layout the project ships: an install (bin,
// lib/vantu, share/doc/vantu) and the Windows archive (devhost, plugin, the
// kit in sdk). The program is copied into the layout, with what it loads.
struct LayoutRow {
    const char* name;
    const char* programFolder;
    const char* pluginFolder;
    const char* profileFolder;
};

class HostLayoutTest : public testing::TestWithParam<LayoutRow> {};

TEST_P(HostLayoutTest, WithoutOptionsTheHostServesThePluginAndProfileBesideIt) {
    namespace fs = std::filesystem;
    PrivateFolder dir;
    const LayoutRow& row = GetParam();
    const fs::path root = fs::path(dir.path()) / "layout";
    Environment environment = dir.ChildEnvironment();
    const fs::path program = CopyHostProgram(root / row.programFolder, &environment);
    const fs::path plugin = root / row.pluginFolder / fs::path(PluginPath()).filename();
    const fs::path profile = root / row.profileFolder / "profile.json";
    fs::create_directories(plugin.parent_path());
    fs::create_directories(profile.parent_path());
    fs::copy_file(PluginPath(), plugin);
    {
        std::ofstream(profile) << R"({"self": 4242, "signature": "0123456789abcdef0123456789abcdef", "contacts": []})";
    }
    const UnaidedRun run = RunWithoutOptions(program.string(), dir, environment);
    EXPECT_TRUE(Holds(run.getinfo, "\"uin\":\"4242\""));
    EXPECT_TRUE(Holds(run.error, "vantu-host: serving the example profile "));
    EXPECT_NE(run.error.find("profile.json; --profile FILE serves another"), std::string::npos) << run.error;
}

INSTANTIATE_TEST_SUITE_P(Layouts, HostLayoutTest,
                         testing::Values(LayoutRow{"Install", "bin", "lib/vantu", "share/doc/vantu/examples"},
                                         LayoutRow{"WindowsArchive", "devhost", "plugin",
                                                   "sdk/share/doc/vantu/examples"}),
                         [](const testing::TestParamInfo<LayoutRow>& info) { return std::string(info.param.name); });

// The build tree's program finds the build's plug-in beside it, and says
// that it serves no profile, as the build has none.
TEST(HostProgramTest, BuildTreeHostFindsThePluginBesideItAndSaysItHasNoProfile) {
    PrivateFolder dir;
    const UnaidedRun run = RunWithoutOptions(HostProgram(), dir, dir.ChildEnvironment());
    EXPECT_TRUE(Holds(run.getinfo, "\"uin\":\"0\""));
    EXPECT_TRUE(Holds(run.error, "no --profile given and no example profile installed beside this program"));
}

TEST(HostProgramTest, AMissingPluginOrProfileFailsBeforeReady) {
    PrivateFolder dir;
    const RunResult noPlugin = RunProgram(HostProgram(), {"--plugin", dir.path() + "/none.so"}, dir.ChildEnvironment());
    EXPECT_EQ(noPlugin.status, 1);
    EXPECT_EQ(noPlugin.output, "");
    EXPECT_TRUE(Holds(noPlugin.error, "cannot load the plug-in"));

    // A library that loads but is no plug-in: the IPC library beside it.
#if defined(_WIN32)
    const char* const kNotAPlugin = "vantuipc.dll";
#else
    const char* const kNotAPlugin = "libvantuipc.so";
#endif
    const std::string notAPlugin = (std::filesystem::path(PluginPath()).parent_path() / kNotAPlugin).string();
    const RunResult noExports = RunProgram(HostProgram(), {"--plugin", notAPlugin}, dir.ChildEnvironment());
    EXPECT_EQ(noExports.status, 1);
    EXPECT_EQ(noExports.output, "");
    EXPECT_TRUE(Holds(noExports.error, "the plug-in " + notAPlugin + " does not export StartUp"));

    const RunResult noProfile = RunProgram(
        HostProgram(), {"--plugin", PluginPath(), "--profile", dir.path() + "/none.json"}, dir.ChildEnvironment());
    EXPECT_EQ(noProfile.status, 1);
    EXPECT_EQ(noProfile.output, "");

    // A program with no plug-in beside it names the places it looked at.
    Environment environment = dir.ChildEnvironment();
    const std::filesystem::path lonely = CopyHostProgram(std::filesystem::path(dir.path()) / "lonely", &environment);
    const RunResult noneBeside = RunProgram(lonely.string(), {}, environment);
    EXPECT_EQ(noneBeside.status, 1);
    EXPECT_EQ(noneBeside.output, "");
    EXPECT_NE(noneBeside.error.find("no plug-in beside this program (looked for "), std::string::npos)
        << noneBeside.error;
    EXPECT_NE(noneBeside.error.find("); pass --plugin PATH"), std::string::npos) << noneBeside.error;
}

}  // namespace
}  // namespace vantu::e2e
