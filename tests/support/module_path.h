// Paths of files that the build puts beside the test program.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vantu::test {

// The full path of fileName in the folder of the running program. Tests load
// the plug-in by full path, as a host does, wherever the build folder lies.
inline std::wstring PathBesideProgram(const wchar_t* fileName) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return fileName;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + fileName;
}

}  // namespace vantu::test
