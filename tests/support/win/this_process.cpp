// Paths and variables as UTF-8 on the outside, UTF-16 towards the system.
#include "tests/support/this_process.h"

#include <windows.h>

#include <cstdlib>

#include "tests/windows/module_path.h"

namespace vantu::test {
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
    return Narrow(vantu::test::PathBesideProgram(L"")) + fileName;
}

void SetThisProcessEnvironment(const std::string& name, const std::string& value) {
    // The C runtime keeps a copy of its own, which _putenv_s updates together
    // with the process's block.
    _putenv_s(name.c_str(), value.c_str());
}

}  // namespace vantu::test
