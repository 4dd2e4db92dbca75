#include "tests/e2e/host_session.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <stdexcept>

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
    std::vector<std::string> patient{"--timeout",
                                     std::to_string(std::chrono::milliseconds(kEventTimeout).count())};
    patient.insert(patient.end(), arguments.begin(), arguments.end());
    return patient;
}

}  // namespace

TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("vantu-e2e-" + std::to_string(random() % 100000000));
        std::error_code failed;
        if (std::filesystem::create_directory(candidate, failed)) {
            m_path = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

Environment TempDir::ChildEnvironment() const {
    // VANTU_HOST is cleared so that a value in the test's own environment does
    // not pick the host.
    return {{"VANTU_IPC_DIR", IpcDir()},
            {"VANTU_HOST", ""},
            {"XDG_DATA_HOME", m_path + kSeparator + "data"}};
}

HostSession::HostSession(const TempDir& dir, const std::vector<std::string>& extraArguments) {
    std::vector<std::string> arguments{"--plugin", PluginPath(), "--profile", ExampleProfile()};
#if !defined(_WIN32)
    arguments.insert(arguments.end(), {"--store", dir.StorePath()});
#endif
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    m_process = StartOrThrow(HostProgram(), arguments, dir.ChildEnvironment());
    if (m_process->WaitForOutput("\n")) {
        const std::string output = m_process->Output();
        const std::string firstLine = output.substr(0, output.find('\n'));
        constexpr std::string_view kReady = "ready ";
        if (firstLine.rfind(kReady, 0) == 0) {
            m_endpoint = firstLine.substr(kReady.size());
        }
    }
}

int HostSession::Quit() {
    if (!m_process->Write("quit\n")) {
        return -1;
    }
    const std::optional<int> status = m_process->Wait();
    return status ? *status : -1;
}

RunResult RunApp(const TempDir& dir, const std::vector<std::string>& arguments,
                 const Environment& extraEnvironment) {
    Environment environment = dir.ChildEnvironment();
    for (const auto& [name, value] : extraEnvironment) {
        environment[name] = value;
    }
    return RunProgram(AppProgram(), WithTestTimeout(arguments), environment);
}

std::unique_ptr<ChildProcess> StartApp(const TempDir& dir, const std::vector<std::string>& arguments) {
    return StartOrThrow(AppProgram(), WithTestTimeout(arguments), dir.ChildEnvironment());
}

std::string HostProgram() { return vantu::test::FileBesideThisProgram(VANTU_HOST_PROGRAM); }
std::string AppProgram() { return vantu::test::FileBesideThisProgram(VANTU_APP_PROGRAM); }
std::string PluginPath() { return vantu::test::FileBesideThisProgram(VANTU_PLUGIN_FILE); }
std::string ExampleProfile() { return vantu::test::FileBesideThisProgram(VANTU_EXAMPLE_PROFILE); }

testing::AssertionResult IsVersionText(std::string_view program, const std::string& output) {
    const std::string head = std::string(program) + " " + VANTU_VERSION + " (commit ";
    const std::string tail = ")\n" VANTU_COPYRIGHT "\nMIT License: see LICENSE\n";
    if (output.size() <= head.size() + tail.size() || output.compare(0, head.size(), head) != 0 ||
        output.compare(output.size() - tail.size(), tail.size(), tail) != 0 ||
        !std::regex_match(output.substr(head.size(), output.size() - head.size() - tail.size()),
                          std::regex("[0-9a-f]{12}(-modified)?|unknown"))) {
        return testing::AssertionFailure() << "not the version text of " << program << ": " << output;
    }
    return testing::AssertionSuccess();
}

}  // namespace vantu::e2e
