// A vantu-host process in a private folder, and vantu-app runs against it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/private_folder.h"

namespace vantu::e2e {

using vantu::test::ChildProcess;
using vantu::test::Environment;
using vantu::test::kEventTimeout;
using vantu::test::PrivateFolder;
using vantu::test::RunProgram;
using vantu::test::RunResult;

// vantu-host with the example profile and the folder's store (Windows builds
// keep theirs in memory), started and waited for until it printed its ready
// line. Throws when the program cannot start.
//
// Threading: one test thread.
class HostSession {
public:
    explicit HostSession(const PrivateFolder& dir, const std::vector<std::string>& extraArguments = {});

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
[[nodiscard]] RunResult RunApp(const PrivateFolder& dir, const std::vector<std::string>& arguments,
                               const Environment& extraEnvironment = {});
// Starts vantu-app with the folder's environment; throws when it cannot.
[[nodiscard]] std::unique_ptr<ChildProcess> StartApp(const PrivateFolder& dir, const std::vector<std::string>& arguments);
// vantu-app listening as the app `name`, with the options after "listen",
// once it said it listens; null, and the test failed, when it did not.
[[nodiscard]] std::unique_ptr<ChildProcess> StartListener(const PrivateFolder& dir, const std::string& name,
                                                          const std::vector<std::string>& options = {});

// Whether the text holds the piece; the failure shows the whole text, as a
// host's log is read for one of its lines.
[[nodiscard]] testing::AssertionResult Holds(const std::string& text, std::string_view piece);

[[nodiscard]] std::string HostProgram();
[[nodiscard]] std::string AppProgram();
[[nodiscard]] std::string PluginPath();
[[nodiscard]] std::string ExampleProfile();

// Whether the output is our programs' --version text: the program's name and
// version, the build's commit (the release checks it against git), the
// copyright and the licence.
[[nodiscard]] testing::AssertionResult IsVersionText(std::string_view program, const std::string& output);

}  // namespace vantu::e2e
