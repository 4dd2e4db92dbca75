#include "sim/host/host_options.h"

#include "sim/cli/command_line.h"
#include "vantu/build_commit.h"
#include "vantu/version.h"

namespace vantu::host {
namespace {

enum OptionId { kHelp, kVersion, kPlugin, kProfile, kStore, kTrace };

}  // namespace

std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments, std::string* error) {
    const std::optional<vantu::cli::CommandLine> line = vantu::cli::ParseCommandLine(
        arguments,
        {{"help", 'h', false, kHelp},
         {"version", 0, false, kVersion},
         {"plugin", 0, true, kPlugin},
         {"profile", 0, true, kProfile},
         {"store", 0, true, kStore},
         {"trace", 0, true, kTrace}},
        error);
    if (!line) {
        return std::nullopt;
    }
    HostOptions options;
    for (const vantu::cli::ParsedOption& option : line->options) {
        switch (option.id) {
            case kHelp:
                options.help = true;
                return options;
            case kVersion:
                options.version = true;
                return options;
            case kPlugin:
                options.pluginPath = option.value;
                break;
            case kProfile:
                if (option.value.empty()) {
                    *error = "--profile needs a file name";
                    return std::nullopt;
                }
                options.profilePath = option.value;
                break;
            case kStore:
#if defined(_WIN32)
                *error = "--store is not available: this Windows build has no SQLite and keeps the store in memory";
                return std::nullopt;
#else
                // An empty name would leave the values in memory without a word.
                if (option.value.empty()) {
                    *error = "--store needs a file name; leave --store out to use the default store";
                    return std::nullopt;
                }
                options.storePath = option.value;
                break;
#endif
            case kTrace:
                if (option.value.empty()) {
                    *error = "--trace needs a file name, or - for standard error";
                    return std::nullopt;
                }
                options.tracePath = option.value;
                break;
        }
    }
    if (!line->operands.empty()) {
        *error = "unexpected argument " + line->operands.front() + "; vantu-host takes options only";
        return std::nullopt;
    }
    if (options.pluginPath.empty()) {
        *error = "--plugin PATH is required";
        return std::nullopt;
    }
    return options;
}

std::string HostVersion() {
    return std::string("vantu-host ") + VANTU_VERSION + " (commit " VANTU_BUILD_COMMIT ")\n" VANTU_COPYRIGHT
           "\n" VANTU_LICENSE " License: see LICENSE";
}

std::string HostUsage() {
#if defined(_WIN32)
    const char* const synopsis = "usage: vantu-host --plugin PATH [--profile FILE] [--trace FILE]\n";
    const char* const stops = "until quit, Ctrl-C, Ctrl-Break or the closing of its console";
    const char* const storeOption = "";
    const char* const storeNote =
        "The apps' configuration values are kept in memory only, for as long as the\n"
        "host runs: this Windows build has no SQLite, so there is no --store.\n"
        "\n";
#else
    const char* const synopsis = "usage: vantu-host --plugin PATH [--profile FILE] [--store FILE] [--trace FILE]\n";
    const char* const stops = "until quit, SIGINT or SIGTERM";
    const char* const storeOption =
        "  --store FILE    the SQLite file that keeps the apps' configuration values\n"
        "                  (default: $XDG_DATA_HOME/vantu/store.db, else\n"
        "                  ~/.local/share/vantu/store.db)\n";
    const char* const storeNote = "";
#endif
    std::string text = synopsis;
    text += "\n"
            "Loads the plug-in library at PATH, calls its StartUp on this thread, prints\n"
            "\"ready <endpoint>\" and runs the message loop ";
    text += stops;
    text += ",\n"
            "then calls ShutDown and prints \"stopped\".\n"
            "\n"
            "  --plugin PATH   the plug-in library to load; a name without a slash is the\n"
            "                  file in the current folder\n"
            "  --profile FILE  the signed-in user, signature and contacts, as JSON:\n"
            "                  {\"self\": N, \"signature\": \"...\", \"contacts\": [{\"uin\": N,\n"
            "                  \"nickname\": \"...\", \"longnickname\": \"...\"}]}\n";
    text += storeOption;
    text += "  --trace FILE    writes one JSON object per line for every request, reply,\n"
            "                  notification, disconnect and dropped message (- for\n"
            "                  standard error); vantu-app monitor FILE shows it live\n"
            "  --help          this text\n"
            "  --version       the program's version\n"
            "Options take their value as --opt VALUE or --opt=VALUE.\n"
            "\n";
    text += storeNote;
    text += "Commands on standard input, one per line:\n"
            "  notify <app> <message>  hands the message's bytes to the plug-in's Notify\n"
            "  quit                    shuts the plug-in down and exits\n"
            "End of input does not stop the host.\n"
            "\n"
            "Prints \"chat <uin>\" each time the plug-in asks for a chat window.\n"
            "\n"
            "Environment:\n"
#if defined(_WIN32)
            "  VANTU_IPC_DIR    the endpoint folder (default: %LOCALAPPDATA%\\vantu)\n"
            "  LOCALAPPDATA     the per-user folder the endpoint folder is made in\n"
#else
            "  VANTU_IPC_DIR    the endpoint folder (default: $XDG_RUNTIME_DIR/vantu, else\n"
            "                   /tmp/vantu-<uid>)\n"
            "  XDG_RUNTIME_DIR  the per-user runtime folder the endpoint folder is made in\n"
            "  XDG_DATA_HOME    where the default store lies (else $HOME/.local/share)\n"
            "  HOME             the user's home folder\n"
#endif
            "\n"
            "Exit status: 0 stopped, 1 a refusal (plug-in, profile, store, IPC folder),\n"
            "2 usage.\n";
    return text;
}

}  // namespace vantu::host
