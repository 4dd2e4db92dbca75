// What the round-trip benchmark needs of its own process that each platform
// gives in its own way. Text is UTF-8 throughout.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantu::bench {

// The full path of the running program, so that it can start copies of itself
// and find the plug-in beside itself.
[[nodiscard]] std::string ProgramPath();

// The program's arguments after its name.
[[nodiscard]] std::vector<std::string> Arguments(int argc, char** argv);

// A new folder that only this user can enter, for the run's files; nullopt
// when none can be made.
[[nodiscard]] std::optional<std::string> MakePrivateFolder();

// A write to a pipe whose reader has gone fails instead of ending the process,
// so a child whose driver has gone ends by its own checks.
void IgnoreBrokenPipes();

}  // namespace vantu::bench
