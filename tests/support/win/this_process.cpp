// Paths and variables as UTF-8 on the outside, UTF-16 towards the system.
#include "tests/support/this_process.h"

#include <windows.h>

#include <cstdlib>

#include "sim/base/win/wide_text.h"
#include "tests/support/module_path.h"

namespace vantu::test {

std::string FileBesideThisProgram(const std::string& fileName) {
    return vantu::base::Utf8FromWide(PathBesideProgram(L"")) + fileName;
}

void SetThisProcessEnvironment(const std::string& name, const std::string& value) {
    // The C runtime keeps a copy of its own, which _putenv_s updates together
    // with the process's block.
    _putenv_s(name.c_str(), value.c_str());
}

}  // namespace vantu::test
