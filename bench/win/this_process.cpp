#include "bench/this_process.h"

#include "bench/win/wide_text.h"
#include "platform/win32.h"

// After <windows.h>, which it needs.
#include <shellapi.h>

namespace vantu::bench {

std::string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

std::vector<std::string> Arguments(int, char**) {
    // The C runtime's argv is in the ANSI code page; the wide command line
    // keeps every path as it is.
    int count = 0;
    LPWSTR* const words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (words == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(Narrow(words[i]));
    }
    (void)LocalFree(words);
    return arguments;
}

std::optional<std::string> MakePrivateFolder() {
    // In the user's own temporary folder, whose permissions the new one takes.
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        return std::nullopt;
    }
    const std::wstring base = std::wstring(temp, length) + L"vantu-roundtrip-" + std::to_wstring(GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring folder = base + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            return Narrow(folder);
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A write to a pipe without a reader fails with an error on Windows; no
// signal ends the process.
void IgnoreBrokenPipes() {}

}  // namespace vantu::bench
