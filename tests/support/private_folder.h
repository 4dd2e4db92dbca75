// A folder of a run's own, for the processes a test or a test tool starts.
#pragma once

#include <string>

#include "tests/support/child_process.h"

namespace vantu::test {

// A private folder (MakePrivateFolder), removed with everything in it when
// the object goes. It holds the run's endpoint folder (ipc/, which the IPC
// library makes), profile and store, so that a run never meets another run's
// processes.
//
// Threading: one thread.
class PrivateFolder {
public:
    // Throws std::runtime_error when no folder can be made.
    explicit PrivateFolder(const std::string& prefix = "vantu-test");
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    [[nodiscard]] const std::string& path() const noexcept { return m_path; }
    // The full path of name inside the folder.
    [[nodiscard]] std::string In(const std::string& name) const;
    [[nodiscard]] std::string IpcDir() const { return In("ipc"); }
    [[nodiscard]] std::string StorePath() const { return In("store.db"); }
    // The environment that points vantu-host and the apps at this folder:
    // its endpoint folder, and a data folder of its own. VANTU_HOST is
    // cleared, so that a value in the test's own environment does not pick
    // the host.
    [[nodiscard]] Environment ChildEnvironment() const;

private:
    std::string m_path;
};

}  // namespace vantu::test
