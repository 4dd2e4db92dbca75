// A vantu-host process in a private folder, and vantu-app runs against it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace vantu::e2e {

using vantu::test::ChildProcess;
using vantu::test::Environment;
using vantu::test::kEventTimeout;
using vantu::test::RunProgram;
using vantu::test::RunResult;

// A folder of its own under the system's temporary folder, removed with
// everything in it when the object goes. It holds the endpoint directory
// (ipc/) and the store file, so tests never meet another run's processes.
//
// Threading: one test thread.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::string& path() const noexcept { return m_path; }
    [[nodiscard]] std::string IpcDir() const { return m_path + kSeparator + "ipc"; }
    [[nodiscard]] std::string StorePath() const { return m_path + kSeparator + "store.db"; }
    // The environment that points vantu-host and vantu-app at this folder.
    [[nodiscard]] Environment ChildEnvironment() const;

private:
#if defined(_WIN32)
    static constexpr const char* kSeparator = "\\";
#else
    static constexpr const char* kSeparator = "/";
#endif
    std::string m_path;
};

// vantu-host with the example profile and the folder's store (Windows builds
// keep theirs in memory), started and waited for until it printed its ready
// line. Throws when the program cannot start.
//
// Threading: one test thread.
class HostSession {
public:
    explicit HostSession(const TempDir& dir, const std::vector<std::string>& extraArguments = {});

    [[nodiscard]] ChildProcess& process() noexcept { return *m_process; }
    // "Vantu_<pid>", read from the ready line; empty when none came.
    [[nodiscard]] const std::string& endpoint() const noexcept { return m_endpoint; }

    // Sends quit and returns the exit status (-1: it did not end in time).
    int Quit();

private:
    std::unique_ptr<ChildProcess> m_process;
    std::string m_endpoint;
};

// Runs vantu-app with the folder's environment plus extra variables. Both
// give vantu-app a --timeout of kEventTimeout ahead of the arguments, which a
// --timeout among them overrides.
[[nodiscard]] RunResult RunApp(const TempDir& dir, const std::vector<std::string>& arguments,
                               const Environment& extraEnvironment = {});
// Starts vantu-app with the folder's environment; throws when it cannot.
[[nodiscard]] std::unique_ptr<ChildProcess> StartApp(const TempDir& dir, const std::vector<std::string>& arguments);

[[nodiscard]] std::string HostProgram();
[[nodiscard]] std::string AppProgram();
[[nodiscard]] std::string PluginPath();
[[nodiscard]] std::string ExampleProfile();

// Whether the output is our programs' --version text: the program's name and
// version, the build's commit (the release checks it against git), the
// copyright and the licence.
[[nodiscard]] testing::AssertionResult IsVersionText(std::string_view program, const std::string& output);

}  // namespace vantu::e2e
