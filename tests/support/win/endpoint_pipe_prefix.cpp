/*
 * Works out the start of the pipe names that belong to this user and endpoint directory. The
 * user's SID and the normalised directory are fetched separately, and PipeNamePrefix joins them;
 * if either is lacking, the result is nullopt.
 */
#include "tests/support/endpoint_pipe_prefix.h"

#include <windows.h>

// After <windows.h>, which it needs.
#include <sddl.h>

#include <cstdint>
#include <memory>

#include "sim/ipc/pipe_name.h"

namespace vantu::test {
namespace {

std::optional<std::wstring> UserSidText() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::nullopt;
    }
    // The first call is expected to fail and is made only for the size it reports.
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
    // Copied first, because the system allocated text and LocalFree releases it.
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
    // 0 means unset or empty; a value that does not fit returns the size it needs, which is at
    // least MAX_PATH.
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

}  // namespace

std::optional<std::wstring> EndpointPipePrefix() {
    const auto sid = UserSidText();
    const auto directory = EndpointDirectory();
    if (!sid || !directory) {
        return std::nullopt;
    }
    return vantu::ipc::PipeNamePrefix(*sid, *directory);
}

}  // namespace vantu::test
