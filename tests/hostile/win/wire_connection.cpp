// Raw connections on the named pipe transport (docs/protocol.md). The pipe's
// name is the one the transport gives a channel: the user's SID, a hash of
// the endpoint folder's full path without case, the endpoint and the channel
// type. One write and one read at a time are in flight, each with its own
// event.
#include "tests/hostile/wire_connection.h"

#include "platform/win32.h"

// After <windows.h>, which they need.
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace vantu_hostile {

struct WireHandle {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED write{};
    OVERLAPPED read{};
    bool writing = false;
    bool reading = false;
    char readBuffer[65536];
};

namespace {

std::wstring UserSidText() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    std::wstring sid;
    LPWSTR text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = text;
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return sid;
}

std::wstring FolderHashText() {
    wchar_t folder[MAX_PATH];
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"VANTU_IPC_DIR", folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    const DWORD fullLength = ::GetFullPathNameW(folder, MAX_PATH, full, nullptr);
    if (fullLength == 0 || fullLength >= MAX_PATH) {
        return {};
    }
    std::wstring path(full, fullLength);
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : path) {
        const wchar_t lower = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
        hash = (hash ^ static_cast<std::uint16_t>(lower)) * 1099511628211ull;
    }
    wchar_t text[17];
    std::swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return text;
}

void Settle(HANDLE pipe, OVERLAPPED* overlapped) noexcept {
    DWORD ignored = 0;
    (void)::CancelIoEx(pipe, overlapped);
    (void)::GetOverlappedResult(pipe, overlapped, &ignored, TRUE);
}

}  // namespace

void WireHandleDeleter::operator()(WireHandle* handle) const noexcept {
    if (handle->pipe != INVALID_HANDLE_VALUE) {
        if (handle->writing) {
            Settle(handle->pipe, &handle->write);
        }
        if (handle->reading) {
            Settle(handle->pipe, &handle->read);
        }
        ::CloseHandle(handle->pipe);
    }
    for (HANDLE event : {handle->write.hEvent, handle->read.hEvent}) {
        if (event != nullptr) {
            ::CloseHandle(event);
        }
    }
    delete handle;
}

std::unique_ptr<WireConnection> WireConnection::Open(const std::string& endpoint, std::uint32_t channelType) {
    static const std::wstring prefix = L"\\\\.\\pipe\\vantu." + UserSidText() + L"." + FolderHashText() + L".";
    const std::wstring name =
        prefix + std::wstring(endpoint.begin(), endpoint.end()) + L"." + std::to_wstring(channelType);
    std::unique_ptr<WireHandle, WireHandleDeleter> handle(new WireHandle);
    handle->write.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handle->read.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handle->write.hEvent == nullptr || handle->read.hEvent == nullptr) {
        return nullptr;
    }
    handle->pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (handle->pipe == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(handle->pipe, &mode, nullptr, nullptr)) {
        return nullptr;
    }
    return std::unique_ptr<WireConnection>(new WireConnection(std::move(handle)));
}

long WireConnection::WriteSome(Pending& pending) noexcept {
    WireHandle& handle = *m_handle;
    DWORD done = 0;
    if (!handle.writing) {
        // The message goes whole; the offset only ever moves to its end.
        const std::size_t size = pending.bytes->size() - pending.offset;
        if (::WriteFile(handle.pipe, pending.bytes->data() + pending.offset, static_cast<DWORD>(size), nullptr,
                        &handle.write)) {
            handle.writing = true;
        } else if (::GetLastError() == ERROR_IO_PENDING) {
            handle.writing = true;
            return 0;
        } else {
            return -1;
        }
    }
    if (!::GetOverlappedResult(handle.pipe, &handle.write, &done, FALSE)) {
        if (::GetLastError() == ERROR_IO_INCOMPLETE) {
            return 0;
        }
        handle.writing = false;
        return -1;
    }
    handle.writing = false;
    return static_cast<long>(pending.bytes->size() - pending.offset);
}

long WireConnection::ReadSome(char* buffer, std::size_t size) noexcept {
    WireHandle& handle = *m_handle;
    if (!handle.reading) {
        if (!::ReadFile(handle.pipe, handle.readBuffer, sizeof handle.readBuffer, nullptr, &handle.read) &&
            ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_MORE_DATA) {
            return -1;
        }
        handle.reading = true;
    }
    DWORD got = 0;
    if (!::GetOverlappedResult(handle.pipe, &handle.read, &got, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE) {
            return 0;
        }
        if (error != ERROR_MORE_DATA) {
            handle.reading = false;
            return -1;
        }
    }
    handle.reading = false;
    const std::size_t take = got < size ? got : size;
    std::memcpy(buffer, handle.readBuffer, take);
    return static_cast<long>(take);
}

}  // namespace vantu_hostile
