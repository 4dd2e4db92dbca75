// The test program's own process: where it lies and its environment.
#pragma once

#include <string>

namespace vantu::test {

// The full path of fileName in the folder of the running program, where the
// build puts every program and library.
[[nodiscard]] std::string FileBesideThisProgram(const std::string& fileName);

// Sets a variable of this process's environment, for code in this process
// that reads it; an empty value removes it on Windows, which keeps no empty
// variables.
void SetThisProcessEnvironment(const std::string& name, const std::string& value);

}  // namespace vantu::test
