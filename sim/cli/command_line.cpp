#include "sim/cli/command_line.h"

#include <getopt.h>

namespace vantu::cli {
namespace {

// getopt_long reports an option by a value; long-only options get values
// above every character so they cannot meet a short option's.
constexpr int kFirstLongOnlyValue = 0x100;

const OptionSpec* FindByValue(const std::vector<OptionSpec>& specs, int value) {
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const int specValue = specs[i].shortName != 0 ? specs[i].shortName : kFirstLongOnlyValue + static_cast<int>(i);
        if (specValue == value) {
            return &specs[i];
        }
    }
    return nullptr;
}

}  // namespace

Parsed<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, const std::vector<OptionSpec>& specs) {
    // getopt_long permutes the array it is given: it works on copies.
    std::vector<std::string> copies;
    copies.reserve(arguments.size() + 1);
    copies.emplace_back("program");
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& copy : copies) {
        argv.push_back(copy.data());
    }
    argv.push_back(nullptr);

    // A leading ':' makes a missing value its own result; a leading '-' would
    // change the order rules, so the GNU default (permute) stays.
    std::string shortOptions = ":";
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const OptionSpec& spec = specs[i];
        const int value = spec.shortName != 0 ? spec.shortName : kFirstLongOnlyValue + static_cast<int>(i);
        longOptions.push_back({spec.longName, spec.takesValue ? required_argument : no_argument, nullptr, value});
        if (spec.shortName != 0) {
            shortOptions += spec.shortName;
            if (spec.takesValue) {
                shortOptions += ':';
            }
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    CommandLine line;
    const int argc = static_cast<int>(copies.size());
    opterr = 0;  // the messages below name the program and the fix
    optind = 0;  // both C libraries take 0 as "start afresh"
    for (;;) {
        const int result = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (result == -1) {
            break;
        }
        const std::string offending = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        if (result == ':' || result == '?') {
            const OptionSpec* spec = FindByValue(specs, optopt);
            if (spec == nullptr) {
                return UsageError{UsageFault::kUnknownOption,
                                  optopt != 0 && optopt < kFirstLongOnlyValue
                                      ? "unknown option -" + std::string(1, static_cast<char>(optopt))
                                      : "unknown option " + offending};
            }
            if (result == ':') {
                return UsageError{UsageFault::kMissingValue, std::string("--") + spec->longName + " needs a value"};
            }
            return UsageError{UsageFault::kUnwantedValue, std::string("--") + spec->longName + " takes no value"};
        }
        const OptionSpec* spec = FindByValue(specs, result);
        line.options.push_back({spec->id, spec->takesValue && optarg != nullptr ? optarg : ""});
    }
    for (int i = optind; i < argc; ++i) {
        line.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
    }
    return line;
}

}  // namespace vantu::cli
