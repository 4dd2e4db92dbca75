// A connection to an endpoint's request channel made by hand, as a broken or
// hostile peer makes it: it says hello only when told to, and writes frames
// of the test's choosing. The endpoint directory is the one VANTU_IPC_DIR
// names.
//
// Threading: made, used and destroyed by one thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vantu::ipc::transport_test {

class RawPipe {
public:
    // Waits for a free instance of the pipe for up to timeoutMs.
    RawPipe(std::string_view endpoint, DWORD timeoutMs);
    ~RawPipe();
    RawPipe(const RawPipe&) = delete;
    RawPipe& operator=(const RawPipe&) = delete;

    [[nodiscard]] bool connected() const noexcept { return pipe_ != INVALID_HANDLE_VALUE; }
    // Writes one pipe message.
    [[nodiscard]] bool Write(const std::string& bytes);
    // Reads one pipe message, waiting for it; false when the pipe ended.
    [[nodiscard]] bool Read(std::string* message);
    // True once the other side has ended the connection.
    [[nodiscard]] bool Ended();

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

}  // namespace vantu::ipc::transport_test
