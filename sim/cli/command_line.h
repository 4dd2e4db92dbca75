// GNU-style command lines for vantu-host and vantu-app, read with the C
// library's getopt_long (glibc and mingw-w64 both have it): "--opt value",
// "--opt=value", options before or after the operands, and "--" to end them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/base/error.h"

namespace vantu::cli {

// Why a command line is refused. Each is a usage error, which both programs
// end with status 2; the message names the argument at fault and the fix.
enum class UsageFault {
    kUnknownOption,
    kMissingValue,   // an option that takes a value has none
    kUnwantedValue,  // an option that takes none has one
    kBadValue,       // a value the option cannot use
    kBadOperands,    // the command, or the operands behind it
};
using UsageError = vantu::base::Error<UsageFault>;
template <typename Value>
using Parsed = vantu::base::Result<Value, UsageFault>;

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

// Splits the arguments behind the program name, or tells which argument is
// wrong and why.
//
// Threading: main thread only; getopt_long keeps its state in process-wide
// variables.
[[nodiscard]] Parsed<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments,
                                                   const std::vector<OptionSpec>& specs);

// --help and --version, which every program has. Each answers alone: the
// options behind it are not applied.
inline constexpr int kHelpId = -1;
inline constexpr int kVersionId = -2;
inline const OptionSpec kHelpOption{"help", 'h', false, kHelpId};
inline const OptionSpec kVersionOption{"version", 0, false, kVersionId};

// The options given, in their order, applied to a fresh Options, which has
// the members help and version: apply(option, &options) sets what one of the
// program's own options sets, or tells why its value is unusable.
template <typename Options, typename Apply>
[[nodiscard]] Parsed<Options> ApplyOptions(const std::vector<ParsedOption>& given, const Apply& apply) {
    Options options;
    for (const ParsedOption& option : given) {
        if (option.id == kHelpId || option.id == kVersionId) {
            (option.id == kHelpId ? options.help : options.version) = true;
            break;
        }
        if (std::optional<UsageError> error = apply(option, &options)) {
            return std::move(*error);
        }
    }
    return options;
}

}  // namespace vantu::cli
