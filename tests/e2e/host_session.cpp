#include "tests/e2e/host_session.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace vantu_e2e {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantu-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::map<std::string, std::string> TempDir::Environment() const {
    // VANTU_HOST is cleared so that a value in the test's own environment does
    // not pick the host.
    return {{"VANTU_IPC_DIR", IpcDir()}, {"VANTU_HOST", ""}, {"XDG_DATA_HOME", m_path + "/data"}};
}

HostSession::HostSession(const TempDir& dir, const std::vector<std::string>& extraArguments) {
    std::vector<std::string> arguments{"--plugin", PluginPath(), "--profile", ExampleProfile(),
                                       "--store",  dir.StorePath()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    m_process = std::make_unique<ChildProcess>(HostProgram(), arguments, dir.Environment());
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
    m_process->WriteInput("quit\n");
    const std::optional<int> status = m_process->Wait();
    return status ? *status : -1;
}

RunResult RunApp(const TempDir& dir, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& extraEnvironment) {
    std::map<std::string, std::string> environment = dir.Environment();
    for (const auto& [name, value] : extraEnvironment) {
        environment[name] = value;
    }
    return RunProgram(AppProgram(), arguments, environment);
}

std::string HostProgram() { return VANTU_HOST_PROGRAM; }
std::string AppProgram() { return VANTU_APP_PROGRAM; }
std::string PluginPath() { return VANTU_PLUGIN_PATH; }
std::string ExampleProfile() { return VANTU_EXAMPLE_PROFILE; }

}  // namespace vantu_e2e
