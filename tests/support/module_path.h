// Windows only: the running program's path as the system gives it, for the
// tests' wide-character calls.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vantu::test {

// The full path of the running program; empty when the system gives none.
inline std::wstring ProgramModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::wstring();
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The full path of fileName in the folder of the running program. Tests load
// the plug-in by full path, as a host does, wherever the build folder lies.
inline std::wstring PathBesideProgram(const wchar_t* fileName) {
    std::wstring path = ProgramModulePath();
    if (path.empty()) {
        return fileName;
    }
    const auto slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + fileName;
}

}  // namespace vantu::test
