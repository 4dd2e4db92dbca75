// GNU-style command lines for vantu-host and vantu-app, read with the C
// library's getopt_long (glibc and mingw-w64 both have it): "--opt value",
// "--opt=value", options before or after the operands, and "--" to end them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantu::cli {

struct OptionSpec {
    const char* longName;  // without the leading "--"
    char shortName;        // 0: only the long form
    bool takesValue;
    int id;                // what ParsedOption::id reports; distinct per option
};

struct ParsedOption {
    int id;
    std::string value;  // empty for an option without a value
};

struct CommandLine {
    std::vector<ParsedOption> options;  // in the order given
    std::vector<std::string> operands;  // everything that is not an option, in order
};

// Splits the arguments behind the program name. On a usage error returns
// nullopt and *error says which argument is wrong and why.
//
// Threading: main thread only; getopt_long keeps its state in process-wide
// variables.
[[nodiscard]] std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments,
                                                          const std::vector<OptionSpec>& specs, std::string* error);

}  // namespace vantu::cli
