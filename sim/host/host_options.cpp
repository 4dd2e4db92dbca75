#include "sim/host/host_options.h"

namespace vantu_host {

std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments, std::string* error) {
    HostOptions options;
    bool havePlugin = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
#if defined(_WIN32)
        if (argument == "--store") {
            *error = "--store is not available: this Windows build has no SQLite and keeps the store in memory";
            return std::nullopt;
        }
#endif
        if (argument != "--plugin" && argument != "--profile" && argument != "--store") {
            *error = "unknown argument " + argument;
            return std::nullopt;
        }
        if (i + 1 == arguments.size()) {
            *error = argument + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (argument == "--plugin") {
            options.pluginPath = value;
            havePlugin = true;
        } else if (argument == "--profile") {
            options.profilePath = value;
        } else {
            options.storePath = value;
        }
    }
    if (!havePlugin || options.pluginPath.empty()) {
        *error = "--plugin PATH is required";
        return std::nullopt;
    }
    return options;
}

std::string HostUsage() {
#if defined(_WIN32)
    const char* const synopsis = "usage: vantu-host --plugin PATH [--profile FILE]\n";
    const char* const stops = "until quit, Ctrl-C, Ctrl-Break or the closing of its console";
    const char* const storeOption = "";
    const char* const storeNote =
        "The apps' configuration values are kept in memory only, for as long as the\n"
        "host runs: this Windows build has no SQLite, so there is no --store.\n"
        "\n";
#else
    const char* const synopsis = "usage: vantu-host --plugin PATH [--profile FILE] [--store FILE]\n";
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
            "  --profile FILE  the signed-in user, signature and contacts, as JSON:\n"
            "                  {\"self\": N, \"signature\": \"...\", \"contacts\": [{\"uin\": N,\n"
            "                  \"nickname\": \"...\", \"longnickname\": \"...\"}]}\n";
    text += storeOption;
    text += "  --help          this text\n"
            "\n";
    text += storeNote;
    text += "Commands on standard input, one per line:\n"
            "  notify <app> <message>  hands the message's bytes to the plug-in's Notify\n"
            "  quit                    shuts the plug-in down and exits\n"
            "End of input does not stop the host.\n"
            "\n"
            "Prints \"chat <uin>\" each time the plug-in asks for a chat window.\n";
    return text;
}

}  // namespace vantu_host
