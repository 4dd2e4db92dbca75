// vantu-host against what holds up a host that writes as it is asked: readers
// of its outputs that stop reading or go away (its standard output and error
// are pipes that the test reads only as far as each case wants), a request of
// a quarter of a million fields, and another process holding the store's
// write lock. The host must answer on and stop in time.
#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "host/ipc.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/services/host_program_api.h"
#include "tests/e2e/host_session.h"
#include "tests/e2e/request_channel.h"

extern char** environ;

namespace vantu::e2e {
namespace {

// vantu-host with its three standard streams in pipes of the test's, none of
// them read unless the test reads it.
//
// Threading: one test thread.
class PipedHost {
public:
    PipedHost(const PrivateFolder& dir, const std::vector<std::string>& extraArguments) {
        std::vector<std::string> arguments{HostProgram(), "--plugin", PluginPath(), "--profile", ExampleProfile(),
                                           "--store", dir.StorePath()};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        const Environment ours = dir.ChildEnvironment();
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            if (ours.count(entry.substr(0, entry.find('='))) == 0) {
                environment.push_back(entry);
            }
        }
        for (const auto& [name, value] : ours) {
            environment.push_back(name + "=" + value);
        }
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
            throw std::runtime_error("no pipes");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        std::vector<char*> argv, envp;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        for (std::string& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_input = in[1];
        m_output = out[0];
        m_error = err[0];
        if (spawned != 0) {
            throw std::runtime_error("cannot start vantu-host");
        }
    }
    PipedHost(const PipedHost&) = delete;
    PipedHost& operator=(const PipedHost&) = delete;
    ~PipedHost() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (const int fd : {m_input, m_output, m_error}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // Reads standard output up to its first line end: "Vantu_<pid>" from the
    // ready line, or empty.
    std::string ReadEndpoint() {
        std::string line;
        char c;
        while (read(m_output, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line.rfind("ready ", 0) == 0 ? line.substr(6) : std::string();
    }
    // The reader of standard output goes away.
    void CloseOutput() {
        close(m_output);
        m_output = -1;
    }
    // What standard error holds once the host ended (the pipe keeps it).
    std::string ReadAllErrors() {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = read(m_error, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    // The exit status, or nullopt when the host still runs after the timeout.
    std::optional<int> StopAndWait(std::chrono::milliseconds timeout) {
        kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    int m_error = -1;
    std::optional<int> m_status;
};

// A host whose standard output fills up would, writing it on the UI thread,
// stop answering after a few thousand chat lines, and never stop.
TEST(HostOutputsTest, AStandardOutputNobodyReadsHoldsUpNeitherRequestsNorTheStop) {
    PrivateFolder dir;
    PipedHost host(dir, {});
    const std::string endpoint = host.ReadEndpoint();
    ASSERT_FALSE(endpoint.empty());
    RequestChannel app(dir, "1000_outputs");
    // 20,000 chat lines are far more than a pipe holds.
    for (int batch = 0; batch < 100; ++batch) {
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(app.Send(endpoint, "app://x/y/open_chatwin.fun?uin=10002"));
        }
        ASSERT_TRUE(app.RoundTrip(endpoint)) << "after " << (batch + 1) * 200 << " chat lines";
    }
    EXPECT_EQ(host.StopAndWait(std::chrono::seconds(10)), 0);
}

TEST(HostOutputsTest, AStandardOutputWhoseReaderWentAwayIsToldAndTheHostGoesOn) {
    PrivateFolder dir;
    PipedHost host(dir, {});
    const std::string endpoint = host.ReadEndpoint();
    ASSERT_FALSE(endpoint.empty());
    host.CloseOutput();
    RequestChannel app(dir, "1000_outputs");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(app.Send(endpoint, "app://x/y/open_chatwin.fun?uin=10002"));
        ASSERT_TRUE(app.RoundTrip(endpoint)) << "after chat line " << i + 1;
    }
    EXPECT_EQ(host.StopAndWait(std::chrono::seconds(10)), 0);
    const std::string errors = host.ReadAllErrors();
    EXPECT_TRUE(Holds(errors, "standard output's reader went away"));
    EXPECT_TRUE(Holds(errors, "lines of standard output were not written"));
}

// The trace on a standard error nobody reads: its lines fill the pipe, then
// the writer's queue, and are dropped; requests and the stop go on.
TEST(HostOutputsTest, ATraceOnAStandardErrorNobodyReadsHoldsUpNeitherRequestsNorTheStop) {
    PrivateFolder dir;
    PipedHost host(dir, {"--trace", "-"});
    const std::string endpoint = host.ReadEndpoint();
    ASSERT_FALSE(endpoint.empty());
    RequestChannel app(dir, "1000_outputs");
    // Two lines of about 150 bytes each: several MiB in all.
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(app.RoundTrip(endpoint)) << "request " << i + 1;
    }
    EXPECT_EQ(host.StopAndWait(std::chrono::seconds(10)), 0);
}

// A setappconfig as large as a message may be: 1 MiB of fields "f<n>=1", or
// of one field "a=1" again and again.
std::string HugeSetAppConfig(bool oneField) {
    std::string url = "app://x/y/setappconfig.fun?";
    for (int n = 0;; ++n) {
        const std::string field = (n == 0 ? "" : "&") + (oneField ? std::string("a") : "f" + std::to_string(n)) + "=1";
        if (url.size() + field.size() > vantu::ipc::kMaxPayloadBytes) {
            return url;
        }
        url += field;
    }
}

// A host in a folder of its own and its app 1000_outputs, which sends it the
// huge setappconfig.
//
// Threading: one test thread.
struct HugeWrite {
    PrivateFolder dir;
    HostSession host{dir};
    RequestChannel app{dir, "1000_outputs"};

    // Failed when the host did not start or the request was not sent.
    testing::AssertionResult Send(bool oneField) {
        if (host.endpoint().empty()) {
            return testing::AssertionFailure() << "the host did not start: " << host.process().Error();
        }
        if (!app.Send(host.endpoint(), HugeSetAppConfig(oneField))) {
            return testing::AssertionFailure() << "the request was not sent";
        }
        return testing::AssertionSuccess();
    }
};

// Each field is its own transaction, as before; the quota ends the writes
// after the app's first 4096 fields, and the reply says not all were stored.
TEST(HostStoreBoundsTest, AQuarterMillionFieldsAreAnsweredPromptlyAndStopAtTheQuota) {
    HugeWrite huge;
    ASSERT_TRUE(huge.Send(false));
    // Generous, as sanitizer builds take many times as long: the quota is
    // judged by what was stored, the time the UI thread is held in a benchmark.
    EXPECT_EQ(huge.app.NextResponse(kEventTimeout).second, "{\"succeed\":false}");
    const RunResult first = RunApp(huge.dir, {"--name", "1000_outputs-reader", "get", "f0"});
    EXPECT_EQ(first.output, "{\"succeed\":true,\"f0\":1}\n") << first.error;
    const RunResult last = RunApp(huge.dir, {"--name", "1000_outputs-reader", "get", "f4095"});
    EXPECT_EQ(last.output, "{\"succeed\":true,\"f4095\":1}\n") << last.error;
    const RunResult past = RunApp(huge.dir, {"--name", "1000_outputs-reader", "get", "f4096"});
    EXPECT_EQ(past.output, "{\"succeed\":false}\n") << past.error;
    EXPECT_EQ(huge.host.Quit(), 0);
    EXPECT_TRUE(Holds(huge.host.process().Error(), "quota"));
}

// A quarter of a million writes of one field stay within the quota; the
// app's writes a second end them, and the reply says not all were stored.
TEST(HostStoreBoundsTest, AQuarterMillionWritesOfOneFieldStopAtTheAppsWritesASecond) {
    HugeWrite huge;
    ASSERT_TRUE(huge.Send(true));
    EXPECT_EQ(huge.app.NextResponse(kEventTimeout).second, "{\"succeed\":false}");
    const RunResult stored = RunApp(huge.dir, {"--name", "1000_outputs-reader", "get", "a"});
    EXPECT_EQ(stored.output, "{\"succeed\":true,\"a\":1}\n") << stored.error;
    EXPECT_EQ(huge.host.Quit(), 0);
    EXPECT_TRUE(Holds(huge.host.process().Error(), "store writes of the second"));
}

TEST(HostStoreBoundsTest, SigtermDuringAQuarterMillionFieldsEndsTheHostPromptly) {
    HugeWrite huge;
    ASSERT_TRUE(huge.Send(true));
    huge.host.process().Signal(SIGTERM);
    EXPECT_EQ(huge.host.process().Wait(kEventTimeout), 0);
}

// The fields the store file holds, read beside the host (the log lets a
// reader in while the host writes); -1 when the file cannot be read.
long long StoredFieldCount(const std::string& storePath) {
    sqlite3* db = nullptr;
    long long count = -1;
    if (sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM app_config", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// A stop while the UI thread stores a quarter of a million new fields ends
// the writes at the next field: the host ends, and what it stored falls short
// of the quota's 4096 fields that the request would have stored. Judged by
// what was stored, not by time: thousands of writes remain when the first
// shows.
TEST(HostStoreBoundsTest, SigtermDuringAQuarterMillionFieldsStopsTheWritesBetweenFields) {
    HugeWrite huge;
    ASSERT_TRUE(huge.Send(false));
    // The app's waits carry the request out, until the host stored its first field.
    const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
    while (StoredFieldCount(huge.dir.StorePath()) <= 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(huge.app.NextResponse(std::chrono::milliseconds(1)).second, "")
            << "answered before a field was stored";
    }
    ASSERT_GT(StoredFieldCount(huge.dir.StorePath()), 0) << huge.host.process().Error();
    huge.host.process().Signal(SIGTERM);
    EXPECT_EQ(huge.host.process().Wait(kEventTimeout), 0);
    EXPECT_LT(StoredFieldCount(huge.dir.StorePath()), static_cast<long long>(vantu::services::kMaxStoredFieldsPerApp));
}

// Writes are no longer synced one by one; a write the host acknowledged is
// still in the file after the host was killed (kill -9), as the docs promise.
TEST(HostStoreBoundsTest, AcknowledgedWritesSurviveTheHostBeingKilled) {
    PrivateFolder dir;
    constexpr int kFields = 200;
    const auto field = [](int n) { return "k" + std::to_string(n); };
    {
        HostSession host(dir);
        ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
        RequestChannel app(dir, "1000_outputs");
        for (int n = 0; n < kFields; ++n) {
            ASSERT_TRUE(app.Send(host.endpoint(), "app://x/y/setappconfig.fun?" + field(n) + "=" +
                                                      std::to_string(1000 + n)));
            ASSERT_EQ(app.NextResponse(kEventTimeout).second, "{\"succeed\":true}") << "field " << n;
        }
        host.process().Terminate();
        ASSERT_TRUE(host.process().Wait(kEventTimeout));
    }
    HostSession restarted(dir);
    ASSERT_FALSE(restarted.endpoint().empty()) << restarted.process().Error();
    RequestChannel app(dir, "1000_outputs");
    for (int n = 0; n < kFields; ++n) {
        ASSERT_TRUE(app.Send(restarted.endpoint(), "app://x/y/getappconfig.fun?field=" + field(n)));
        EXPECT_EQ(app.NextResponse(kEventTimeout).second,
                  "{\"succeed\":true,\"" + field(n) + "\":" + std::to_string(1000 + n) + "}");
    }
    EXPECT_EQ(restarted.Quit(), 0);
}

// Another process in a write transaction on the store file: every write
// fails after a few milliseconds at most, says why, and others are answered.
TEST(HostStoreBoundsTest, AWriteLockHeldByAnotherProcessFailsWritesPromptly) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dir.StorePath().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    RequestChannel app(dir, "1000_outputs");
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(app.Send(host.endpoint(), "app://x/y/setappconfig.fun?a=1&b=2"));
        // SQLite's usual timeout held the UI thread 5 s per field.
        EXPECT_EQ(app.NextResponse(std::chrono::milliseconds(2500)).second, "{\"succeed\":false}")
            << "request " << i + 1;
    }
    ASSERT_TRUE(app.RoundTrip(host.endpoint()));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(host.Quit(), 0);
    EXPECT_TRUE(Holds(host.process().Error(), "write lock"));
}

}  // namespace
}  // namespace vantu::e2e
#endif
