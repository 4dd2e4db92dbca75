/*
 * Turns the arguments of vantu-host into HostOptions and builds the texts of --help and --version.
 * ParseHostOptions first has the shared command line parser split the arguments, then has
 * ApplyOption check and store each value, and looks at the operands last. The platform supplies
 * the handling of --store and the parts of the usage text that differ, which HostUsage fits
 * between the common ones.
 */
#include "sim/host/host_options.h"

#include "vantu/build_commit.h"
#include "vantu/version.h"

namespace vantu::host {
namespace {

using vantu::cli::UsageError;
using vantu::cli::UsageFault;

// These ids tie the option table in ParseHostOptions to the cases of ApplyOption; a new option
// needs an entry in both.
enum OptionId { kPlugin, kProfile, kStore, kTrace };

// What one option given sets; an error when its value is unusable.
std::optional<UsageError> ApplyOption(const vantu::cli::ParsedOption& option, HostOptions* options) {
    switch (option.id) {
        case kPlugin:
            // An empty value, as in "--plugin=", is refused here, so that a path that is set is
            // not empty; an absent option leaves the field at nullopt, which selects the default.
            if (option.value.empty()) {
                return UsageError{UsageFault::kBadValue,
                                  "--plugin needs a file name; leave --plugin out to load the installed plug-in"};
            }
            options->pluginPath = option.value;
            break;
        case kProfile:
            if (option.value.empty()) {
                return UsageError{UsageFault::kBadValue, "--profile needs a file name"};
            }
            options->profilePath = option.value;
            break;
        case kStore:
            return ReadStoreOption(option.value, options);
        case kTrace:
            if (option.value.empty()) {
                return UsageError{UsageFault::kBadValue, "--trace needs a file name, or - for standard error"};
            }
            // "-" is stored like a file name; its meaning is left to whoever opens the trace.
            options->tracePath = option.value;
            break;
    }
    return std::nullopt;
}

}  // namespace

vantu::cli::Parsed<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments) {
    const vantu::cli::Parsed<vantu::cli::CommandLine> line = vantu::cli::ParseCommandLine(
        arguments, {vantu::cli::kHelpOption,
                    vantu::cli::kVersionOption,
                    {"plugin", 0, true, kPlugin},
                    {"profile", 0, true, kProfile},
                    {"store", 0, true, kStore},
                    {"trace", 0, true, kTrace}});
    if (!line) {
        return line.error();
    }
    vantu::cli::Parsed<HostOptions> options = vantu::cli::ApplyOptions<HostOptions>(line->options, ApplyOption);
    // The error test comes first, as the fields may be read only when there is a value. Help and
    // version return before the operand check, so "--help extra" still yields help and not a usage
    // error.
    if (!options || options->help || options->version) {
        return options;
    }
    if (!line->operands.empty()) {
        // Only the first operand is named, even when there are several.
        return UsageError{UsageFault::kBadOperands,
                          "unexpected argument " + line->operands.front() + "; vantu-host takes options only"};
    }
    return options;
}

std::string HostVersion() {
    return std::string("vantu-host ") + VANTU_VERSION + " (commit " VANTU_BUILD_COMMIT ")\n" VANTU_COPYRIGHT
           "\n" VANTU_LICENSE " License: see LICENSE";
}

std::string HostUsage() {
    // Each platform text is appended as a C string, so a part with nothing to say must be "" and
    // not a null pointer.
    const PlatformUsage& platform = HostPlatformUsage();
    std::string text = platform.synopsis;
    text += "\n"
            "Loads the plug-in library, calls its StartUp on this thread, prints\n"
            "\"ready <endpoint>\" and runs the message loop ";
    // Lands in the middle of a sentence, with a comma and line end put behind it, so it must bring
    // neither itself.
    text += platform.stops;
    text += ",\n"
            "then calls ShutDown and prints \"stopped\".\n"
            "\n"
            "  --plugin PATH   the plug-in library to load; a name without a slash is the\n"
            "                  file in the current folder\n";
    text += platform.pluginDefault;
    text += "  --profile FILE  the signed-in user, signature and contacts, as JSON:\n"
            "                  {\"self\": N, \"signature\": \"...\", \"contacts\": [{\"uin\": N,\n"
            "                  \"nickname\": \"...\", \"longnickname\": \"...\"}]}\n";
    text += platform.profileDefault;
    // Sits between two option entries and gets no line end here, so a text that is not empty must
    // end its own last line.
    text += platform.storeOption;
    text += "  --trace FILE    writes one JSON object per line for every request, reply,\n"
            "                  notification, disconnect and dropped message (- for\n"
            "                  standard error); vantu-app monitor FILE shows it live\n"
            "  --help          this text\n"
            "  --version       the program's version\n"
            "Options take their value as --opt VALUE or --opt=VALUE.\n"
            "\n";
    text += platform.storeNote;
    text += "Commands on standard input, one per line:\n"
            "  notify <app> <message>  hands the message's bytes to the plug-in's Notify\n"
            "  quit                    shuts the plug-in down and exits\n"
            "End of input does not stop the host.\n"
            "\n"
            "Prints \"chat <uin>\" each time the plug-in asks for a chat window.\n"
            "\n"
            "Environment:\n";
    text += platform.environment;
    text += "\n"
            "Exit status: 0 stopped, 1 a refusal (plug-in, profile, store, IPC folder),\n"
            "2 usage.\n";
    return text;
}

}  // namespace vantu::host
