// A vantu-host process in a private folder, and vantu-app runs against it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"

namespace vantu_e2e {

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
    [[nodiscard]] std::string IpcDir() const { return m_path + "/ipc"; }
    [[nodiscard]] std::string StorePath() const { return m_path + "/store.db"; }
    // The environment that points vantu-host and vantu-app at this folder.
    [[nodiscard]] std::map<std::string, std::string> Environment() const;

private:
    std::string m_path;
};

// vantu-host with the example profile and the folder's store, started and
// waited for until it printed its ready line.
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

// Runs vantu-app with the folder's environment plus extra variables.
[[nodiscard]] RunResult RunApp(const TempDir& dir, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& extraEnvironment = {});

[[nodiscard]] std::string HostProgram();
[[nodiscard]] std::string AppProgram();
[[nodiscard]] std::string PluginPath();
[[nodiscard]] std::string ExampleProfile();

}  // namespace vantu_e2e
