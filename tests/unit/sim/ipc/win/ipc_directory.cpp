/*
 * Gives each fixture its own temporary endpoint directory, named in VANTU_IPC_DIR for this process
 * and the peers it starts.
 */
#include "ipc_directory.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace vantu::ipc::transport_test {

IpcDirectory::IpcDirectory() {
    static int made = 0;
    std::error_code error;
    std::filesystem::path path =
        std::filesystem::temp_directory_path(error) /
        ("vantuipc-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made));
    // Process ids are reused, so a leftover may bear this name, and create_directory returns false
    // for a directory that exists.
    std::filesystem::remove_all(path, error);
    if (std::filesystem::create_directory(path, error) &&
        SetEnvironmentVariableW(L"VANTU_IPC_DIR", path.wstring().c_str())) {
        path_ = std::move(path);
    }
}

IpcDirectory::~IpcDirectory() {
    SetEnvironmentVariableW(L"VANTU_IPC_DIR", nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vantu::ipc::transport_test
