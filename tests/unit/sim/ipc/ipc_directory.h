// A fresh endpoint directory for one test: made for this user alone, named in
// VANTU_IPC_DIR while this lives, and removed with everything in it after.
//
// Threading: made and destroyed by the test's own thread, while no endpoint
// is up.
#pragma once

#include <filesystem>

namespace vantu::ipc::transport_test {

class IpcDirectory {
public:
    IpcDirectory();
    ~IpcDirectory();
    IpcDirectory(const IpcDirectory&) = delete;
    IpcDirectory& operator=(const IpcDirectory&) = delete;

    // Empty when the directory could not be made or named.
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vantu::ipc::transport_test
