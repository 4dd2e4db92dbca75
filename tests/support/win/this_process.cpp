// Paths and variables as UTF-8 on the outside, UTF-16 towards the system.
#include "tests/support/this_process.h"

#include <windows.h>

#include <cstdlib>

namespace vantu_test {
namespace {

std::string Narrow(const std::wstring& wide) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

}  // namespace

std::string FileBesideThisProgram(const std::string& fileName) {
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
    path.resize(path.find_last_of(L"\\/") + 1);
    return Narrow(path) + fileName;
}

void SetThisProcessEnvironment(const std::string& name, const std::string& value) {
    // The C runtime keeps a copy of its own, which _putenv_s updates together
    // with the process's block.
    _putenv_s(name.c_str(), value.c_str());
}

}  // namespace vantu_test
