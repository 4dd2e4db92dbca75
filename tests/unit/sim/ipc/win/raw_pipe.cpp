#include "win/raw_pipe.h"

#include <sddl.h>

#include <cstring>
#include <memory>
#include <optional>

#include "sim/ipc/win/pipe_name.h"

namespace vantuipc::transport_test {
namespace {

std::optional<std::wstring> UserSidText() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::nullopt;
    }
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<std::uint8_t[]> user(new std::uint8_t[size]);
    LPWSTR text = nullptr;
    const bool ok = GetTokenInformation(token, TokenUser, user.get(), size, &size) &&
                    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &text);
    CloseHandle(token);
    if (!ok) {
        return std::nullopt;
    }
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// The endpoint directory as the library sees it: a full path without a
// separator at its end.
std::optional<std::wstring> EndpointDirectory() {
    wchar_t named[MAX_PATH];
    wchar_t full[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"VANTU_IPC_DIR", named, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::nullopt;
    }
    const DWORD fullLength = GetFullPathNameW(named, MAX_PATH, full, nullptr);
    if (fullLength == 0 || fullLength >= MAX_PATH) {
        return std::nullopt;
    }
    std::wstring directory(full, fullLength);
    while (directory.size() > 3 && (directory.back() == L'\\' || directory.back() == L'/')) {
        directory.pop_back();
    }
    return directory;
}

// The 16-byte header, version 1, in this machine's byte order.
std::string Frame(std::uint8_t kind, std::int32_t requestId, std::string_view payload) {
    std::string bytes(16, '\0');
    bytes[0] = static_cast<char>(kind);
    bytes[1] = 1;
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(&bytes[4], &requestId, 4);
    std::memcpy(&bytes[12], &length, 4);
    return bytes + std::string(payload);
}

}  // namespace

RawPipe::RawPipe(std::string_view endpoint, DWORD timeoutMs) {
    const auto sid = UserSidText();
    const auto directory = EndpointDirectory();
    if (!sid || !directory) {
        return;
    }
    const std::wstring name = PipeNameOf(PipeNamePrefix(*sid, *directory), endpoint, 1);
    for (;;) {
        pipe_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY ||
            !WaitNamedPipeW(name.c_str(), timeoutMs)) {
            break;
        }
    }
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

std::string HelloFrame(std::string_view name) {
    return Frame(1, 0, name);
}

std::string MessageFrame(std::int32_t requestId, std::string_view payload) {
    return Frame(2, requestId, payload);
}

}  // namespace vantuipc::transport_test
