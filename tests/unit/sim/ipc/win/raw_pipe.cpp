/*
 * Opens a named pipe by hand and moves whole messages over it with blocking calls. The constructor
 * leaves the handle either usable or INVALID_HANDLE_VALUE, so a test checks connected() before it
 * calls Write, Read or Ended.
 */
#include "win/raw_pipe.h"

#include "sim/ipc/pipe_name.h"
#include "tests/support/endpoint_pipe_prefix.h"

namespace vantu::ipc::transport_test {

RawPipe::RawPipe(std::string_view endpoint, DWORD timeoutMs) {
    const auto prefix = vantu::test::EndpointPipePrefix();
    if (!prefix) {
        return;
    }
    const std::wstring name = PipeNameOf(*prefix, endpoint, 1);
    // Another client can take the freed instance between the wait and the next CreateFileW, so a
    // pipe found busy again is waited for again.
    for (;;) {
        pipe_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY ||
            !WaitNamedPipeW(name.c_str(), timeoutMs)) {
            break;
        }
    }
    // A client handle starts in byte mode, in which Read could not tell where a message ends.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (pipe_ != INVALID_HANDLE_VALUE && !SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr)) {
        CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }
}

RawPipe::~RawPipe() {
    if (connected()) {
        CloseHandle(pipe_);
    }
}

bool RawPipe::Write(const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool RawPipe::Read(std::string* message) {
    message->clear();
    char chunk[4096];
    for (;;) {
        DWORD got = 0;
        const BOOL done = ReadFile(pipe_, chunk, sizeof(chunk), &got, nullptr);
        // A message longer than the chunk fails with ERROR_MORE_DATA yet delivers bytes, so they
        // are kept before the result is judged: 5000 bytes arrive as 4096, then 904.
        message->append(chunk, got);
        if (done) {
            return true;
        }
        if (GetLastError() != ERROR_MORE_DATA) {
            return false;
        }
    }
}

bool RawPipe::Ended() {
    DWORD available = 0;
    return !PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr);
}

}  // namespace vantu::ipc::transport_test
