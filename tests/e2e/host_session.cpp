/*
 * Starts the host program for the end-to-end tests, starts or runs the app program, and checks
 * what they print. The PrivateFolder given to a call supplies the child's environment, so a host
 * and the apps of one test are given the same folder. A HostSession is built first and its
 * endpoint checked, app runs follow, and Quit ends the host. A program that does not start throws,
 * while a listener that does not announce itself fails the test and gives null.
 */
#include "tests/e2e/host_session.h"

#include <chrono>
#include <regex>
#include <stdexcept>

#include "tests/support/host_starter.h"
#include "tests/support/this_process.h"
#include "vantu/version.h"

namespace vantu::e2e {
namespace {

std::unique_ptr<ChildProcess> StartOrThrow(const std::string& program, const std::vector<std::string>& arguments,
                                           const Environment& environment) {
    std::string error;
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(program, arguments, environment, &error);
    if (!child) {
        throw std::runtime_error(error);
    }
    return child;
}

// vantu-app waits 5 s by default for a reply (and listen and monitor for the
// next line), which a loaded machine or wine can take. No test here is about
// that default, so every run waits as long as any other test event; a test's
// own --timeout comes later and wins.
std::vector<std::string> WithTestTimeout(const std::vector<std::string>& arguments) {
    // The option is passed a bare number, so the constant is converted to milliseconds first,
    // whatever unit it is declared in.
    std::vector<std::string> patient{"--timeout",
                                     std::to_string(std::chrono::milliseconds(kEventTimeout).count())};
    patient.insert(patient.end(), arguments.begin(), arguments.end());
    return patient;
}

}  // namespace

HostSession::HostSession(const PrivateFolder& dir, const std::vector<std::string>& extraArguments) {
    std::vector<std::string> arguments{"--plugin", PluginPath(), "--profile", ExampleProfile()};
#if !defined(_WIN32)
    arguments.insert(arguments.end(), {"--store", dir.StorePath()});
#endif
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    vantu::test::StartedHost host = vantu::test::StartHost(HostProgram(), arguments, dir.ChildEnvironment());
    // A missing process throws, but a host that started without its ready line still gives a
    // session, with an empty endpoint. Tests therefore assert on endpoint() before they use it.
    if (!host.process) {
        throw std::runtime_error(host.error);
    }
    m_process = std::move(host.process);
    m_endpoint = std::move(host.endpoint);
}

int HostSession::Quit() {
    // A failed write gives -1 as well, without waiting, so -1 tells that no exit status was had
    // and not why.
    if (!m_process->Write("quit\n")) {
        return -1;
    }
    const std::optional<int> status = m_process->Wait();
    return status ? *status : -1;
}

RunResult RunApp(const PrivateFolder& dir, const std::vector<std::string>& arguments,
                 const Environment& extraEnvironment) {
    Environment environment = dir.ChildEnvironment();
    // An extra variable replaces the folder's value of the same name.
    for (const auto& [name, value] : extraEnvironment) {
        environment[name] = value;
    }
    return RunProgram(AppProgram(), WithTestTimeout(arguments), environment);
}

std::unique_ptr<ChildProcess> StartApp(const PrivateFolder& dir, const std::vector<std::string>& arguments) {
    return StartOrThrow(AppProgram(), WithTestTimeout(arguments), dir.ChildEnvironment());
}

std::unique_ptr<ChildProcess> StartListener(const PrivateFolder& dir, const std::string& name,
                                            const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"--name", name, "listen"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::unique_ptr<ChildProcess> listener = StartApp(dir, arguments);
    // Returning after this text appears lets a test notify the listener at once without racing its
    // start. ADD_FAILURE does not stop the caller, so callers check the pointer themselves.
    if (!listener->WaitForError("listening as " + name)) {
        ADD_FAILURE() << "vantu-app did not listen as " << name << ": " << listener->Error();
        return nullptr;
    }
    return listener;
}

testing::AssertionResult Holds(const std::string& text, std::string_view piece) {
    if (text.find(piece) == std::string::npos) {
        return testing::AssertionFailure() << "no \"" << piece << "\" in:\n" << text;
    }
    return testing::AssertionSuccess();
}

std::string HostProgram() { return vantu::test::FileBesideThisProgram(VANTU_HOST_PROGRAM); }
std::string AppProgram() { return vantu::test::FileBesideThisProgram(VANTU_APP_PROGRAM); }
std::string PluginPath() { return vantu::test::FileBesideThisProgram(VANTU_PLUGIN_FILE); }
std::string ExampleProfile() { return vantu::test::FileBesideThisProgram(VANTU_EXAMPLE_PROFILE); }

testing::AssertionResult IsVersionText(std::string_view program, const std::string& output) {
    const std::string head = std::string(program) + " " + VANTU_VERSION + " (commit ";
    const std::string tail = ")\n" VANTU_COPYRIGHT "\nMIT License: see LICENSE\n";
    // The size test comes first and is strict: it keeps the subtractions below from wrapping and
    // leaves at least one character for the commit. With head and tail matched, the middle must be
    // twelve lowercase hex digits, optionally with -modified, or the word unknown;
    // unknown-modified fails.
    if (output.size() <= head.size() + tail.size() || output.compare(0, head.size(), head) != 0 ||
        output.compare(output.size() - tail.size(), tail.size(), tail) != 0 ||
        !std::regex_match(output.substr(head.size(), output.size() - head.size() - tail.size()),
                          std::regex("[0-9a-f]{12}(-modified)?|unknown"))) {
        return testing::AssertionFailure() << "not the version text of " << program << ": " << output;
    }
    return testing::AssertionSuccess();
}

}  // namespace vantu::e2e
