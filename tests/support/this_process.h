// The test program's own process: where it lies, its environment, its
// broken pipes and a private folder for its run. Text is UTF-8 throughout.
#pragma once

#include <optional>
#include <string>

namespace vantu::test {

// The full path of the running program, so that it can start copies of
// itself.
[[nodiscard]] std::string ThisProgramPath();

// The full path of fileName in the folder of the running program, where the
// build puts every program and library.
[[nodiscard]] std::string FileBesideThisProgram(const std::string& fileName);

// Sets a variable of this process's environment, for code in this process
// that reads it; an empty value removes it on Windows, which keeps no empty
// variables.
void SetThisProcessEnvironment(const std::string& name, const std::string& value);

// A write to a pipe whose reader has gone fails instead of ending the
// process, so that a child whose driver went away, or a driver whose child
// did, ends by its own checks and reports.
void IgnoreBrokenPipes() noexcept;

// A new folder in the system's temporary folder that only this user can
// enter, its name starting with the prefix; nullopt when none can be made.
[[nodiscard]] std::optional<std::string> MakePrivateFolder(const std::string& prefix);

}  // namespace vantu::test
