#include "sim/cli/command_line.h"

#include <getopt.h>

namespace vantu::cli {
namespace {

// getopt_long reports an option by a value; long-only options get values
// above every character so they cannot meet a short option's.
constexpr int kFirstLongOnlyValue = 0x100;

int ValueOf(const std::vector<OptionSpec>& specs, std::size_t index) {
    return specs[index].shortName != 0 ? specs[index].shortName : kFirstLongOnlyValue + static_cast<int>(index);
}

const OptionSpec* FindByValue(const std::vector<OptionSpec>& specs, int value) {
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (ValueOf(specs, i) == value) {
            return &specs[i];
        }
    }
    return nullptr;
}

// The specs as getopt_long takes them.
struct GetoptTables {
    std::string shortOptions;
    std::vector<option> longOptions;
};

GetoptTables TablesOf(const std::vector<OptionSpec>& specs) {
    // A leading ':' makes a missing value its own result; a leading '-' would
    // change the order rules, so the GNU default (permute) stays.
    GetoptTables tables{":", {}};
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const OptionSpec& spec = specs[i];
        tables.longOptions.push_back(
            {spec.longName, spec.takesValue ? required_argument : no_argument, nullptr, ValueOf(specs, i)});
        if (spec.shortName != 0) {
            tables.shortOptions += spec.shortName;
            if (spec.takesValue) {
                tables.shortOptions += ':';
            }
        }
    }
    tables.longOptions.push_back({nullptr, 0, nullptr, 0});
    return tables;
}

// What getopt_long's result for an option it refused says of it.
UsageError Refusal(const std::vector<OptionSpec>& specs, int result, const std::string& offending) {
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

    const GetoptTables tables = TablesOf(specs);
    CommandLine line;
    const int argc = static_cast<int>(copies.size());
    opterr = 0;  // the messages below name the program and the fix
    optind = 0;  // both C libraries take 0 as "start afresh"
    for (;;) {
        const int result =
            getopt_long(argc, argv.data(), tables.shortOptions.c_str(), tables.longOptions.data(), nullptr);
        if (result == -1) {
            break;
        }
        if (result == ':' || result == '?') {
            return Refusal(specs, result, optind > 0 && optind <= argc ? argv[optind - 1] : "");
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
