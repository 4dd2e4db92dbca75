// Paths and variables as UTF-8 on the outside, UTF-16 towards the system.
#include "tests/support/this_process.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "sim/base/win/wide_text.h"
#include "tests/support/module_path.h"

namespace vantu::test {

std::string ThisProgramPath() { return vantu::base::Utf8FromWide(ProgramModulePath()); }

std::string FileBesideThisProgram(const std::string& fileName) {
    return vantu::base::Utf8FromWide(PathBesideProgram(L"")) + fileName;
}

void SetThisProcessEnvironment(const std::string& name, const std::string& value) {
    // The C runtime keeps a copy of its own, which _putenv_s updates together
    // with the process's block.
    _putenv_s(name.c_str(), value.c_str());
}

// A write to a pipe without a reader fails with an error on Windows; no
// signal ends the process.
void IgnoreBrokenPipes() noexcept {}

std::optional<std::string> MakePrivateFolder(const std::string& prefix) {
    // In the user's own temporary folder, whose permissions the new one takes.
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) {
        return std::nullopt;
    }
    const std::wstring stem = vantu::base::WideFromUtf8(prefix) + L"-" + std::to_wstring(GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / (stem + L"-" + std::to_wstring(attempt));
        if (std::filesystem::create_directory(folder, failed)) {
            return vantu::base::Utf8FromWide(folder.wstring());
        }
        if (failed) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace vantu::test
