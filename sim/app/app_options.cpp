#include "sim/app/app_options.h"

#include <limits>

#include "sim/app/request_url.h"
#include "sim/cli/command_line.h"
#include "vantu/build_commit.h"
#include "vantu/version.h"

namespace vantu::app {
namespace {

enum OptionId { kHelp, kVersion, kName, kHost, kTimeout, kRaw, kCount };

std::optional<std::uint64_t> ParseCount(const std::string& text, std::uint64_t max) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const std::uint64_t value = std::stoull(text);
    if (value > max) {
        return std::nullopt;
    }
    return value;
}

// Builds a shortcut's URL; a usage error when a value cannot be carried.
bool Shortcut(AppOptions* options, std::string_view method, const std::vector<UrlParameter>& parameters,
              std::string* error) {
    std::optional<std::string> url = BuildRequestUrl(method, parameters, error);
    if (!url) {
        return false;
    }
    options->url = std::move(*url);
    return true;
}

}  // namespace

std::optional<AppOptions> ParseAppOptions(const std::vector<std::string>& arguments, std::string* error) {
    const std::optional<vantu::cli::CommandLine> line = vantu::cli::ParseCommandLine(
        arguments,
        {{"help", 'h', false, kHelp},
         {"version", 0, false, kVersion},
         {"name", 0, true, kName},
         {"host", 0, true, kHost},
         {"timeout", 0, true, kTimeout},
         {"raw", 0, false, kRaw},
         {"count", 0, true, kCount}},
        error);
    if (!line) {
        return std::nullopt;
    }
    AppOptions options;
    for (const vantu::cli::ParsedOption& option : line->options) {
        switch (option.id) {
            case kHelp:
                options.help = true;
                return options;
            case kVersion:
                options.version = true;
                return options;
            case kName:
                options.name = option.value;
                break;
            case kHost:
                options.host = option.value;
                break;
            case kTimeout: {
                const std::optional<std::uint64_t> ms =
                    ParseCount(option.value, std::numeric_limits<std::uint32_t>::max() - 1);
                if (!ms) {
                    *error = "--timeout needs a number of milliseconds";
                    return std::nullopt;
                }
                options.timeoutMs = static_cast<std::uint32_t>(*ms);
                break;
            }
            case kRaw:
                options.raw = true;
                break;
            case kCount:
                options.count = ParseCount(option.value, std::numeric_limits<std::uint64_t>::max() / 10);
                if (!options.count || *options.count == 0) {
                    *error = "--count needs a positive number";
                    return std::nullopt;
                }
                break;
        }
    }
    if (line->operands.empty()) {
        *error = "a command is missing";
        return std::nullopt;
    }
    const std::string& command = line->operands.front();
    const std::vector<std::string> rest(line->operands.begin() + 1, line->operands.end());
    const auto expect = [&](std::size_t count, const char* form) {
        if (rest.size() != count) {
            *error = std::string("usage: ") + form;
            return false;
        }
        return true;
    };
    if (options.count && command != "listen" && command != "monitor") {
        *error = "--count goes with listen or monitor";
        return std::nullopt;
    }

    if (command == "request" || command == "explain") {
        if (!expect(1, command == "request" ? "request URL" : "explain URL")) {
            return std::nullopt;
        }
        options.command = command == "request" ? AppOptions::Command::kRequest : AppOptions::Command::kExplain;
        options.url = rest[0];
        return options;
    }
    options.command = AppOptions::Command::kShortcut;
    if (command == "getinfo") {
        if (!expect(0, "getinfo") || !Shortcut(&options, "getinfo", {}, error)) {
            return std::nullopt;
        }
        return options;
    }
    if (command == "nickname" || command == "open-chat") {
        const bool chat = command == "open-chat";
        if (!expect(1, chat ? "open-chat UIN" : "nickname UIN") ||
            !Shortcut(&options, chat ? "open_chatwin" : "getnickname", {{"uin", rest[0]}}, error)) {
            return std::nullopt;
        }
        if (chat) {
            options.command = AppOptions::Command::kOpenChat;
        }
        return options;
    }
    if (command == "set") {
        if (rest.empty()) {
            *error = "usage: set NAME=VALUE...";
            return std::nullopt;
        }
        std::vector<UrlParameter> pairs;
        for (const std::string& pair : rest) {
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos) {
                *error = "set takes NAME=VALUE pairs, and " + pair + " has no '='";
                return std::nullopt;
            }
            pairs.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        }
        if (!Shortcut(&options, "setappconfig", pairs, error)) {
            return std::nullopt;
        }
        return options;
    }
    if (command == "get") {
        if (!expect(1, "get NAME") || !Shortcut(&options, "getappconfig", {{"field", rest[0]}}, error)) {
            return std::nullopt;
        }
        return options;
    }
    if (command == "listen") {
        if (!expect(0, "listen [--count N]")) {
            return std::nullopt;
        }
        options.command = AppOptions::Command::kListen;
        return options;
    }
    if (command == "list") {
        if (!expect(0, "list")) {
            return std::nullopt;
        }
        options.command = AppOptions::Command::kList;
        return options;
    }
    if (command == "monitor") {
        if (!expect(1, "monitor FILE [--count N]")) {
            return std::nullopt;
        }
        options.command = AppOptions::Command::kMonitor;
        options.traceFile = rest[0];
        return options;
    }
    *error = "unknown command " + command;
    return std::nullopt;
}

std::string AppVersion() {
    return std::string("vantu-app ") + VANTU_VERSION + " (commit " VANTU_BUILD_COMMIT ")\n" VANTU_COPYRIGHT
           "\n" VANTU_LICENSE " License: see LICENSE";
}

std::string AppUsage() {
    return "usage: vantu-app [OPTION...] COMMAND [ARGUMENT...]\n"
           "\n"
           "Talks to the plug-in in a running vantu-host as an app does.\n"
           "\n"
           "Commands:\n"
           "  request URL        sends URL as it is and prints the reply\n"
           "  getinfo            the signed-in user's number, nickname, long nickname and key\n"
           "  nickname UIN       the nickname of user UIN\n"
           "  open-chat UIN      asks the host to open a chat window; no reply comes, by design,\n"
           "                     so it waits only until the host has taken the request\n"
           "  set NAME=VALUE...  stores values in this app's configuration; a name cannot hold\n"
           "                     '=' or '&' and a value cannot hold '&', since the plug-in\n"
           "                     decodes nothing and those bytes would split the parameters\n"
           "  get NAME           reads a value back\n"
           "  listen             prints each notification sent to this app (--count of them,\n"
           "                     or until interrupted)\n"
           "  explain URL        tells how the plug-in will read URL and whether a reply\n"
           "                     will come; sends nothing\n"
           "  list               the live endpoints in the endpoint folder, hosts marked\n"
           "  monitor FILE       follows a trace that vantu-host --trace FILE writes, one\n"
           "                     line per event, in colour on a terminal\n"
           "\n"
           "Shortcuts send URLs such as app://vantu/vantu-app/getinfo.fun. When the plug-in\n"
           "is known to leave a shortcut's request unanswered (a uin that is not a number,\n"
           "a name without an app number), the shortcut sends nothing and says why, as\n"
           "explain does; request sends whatever it is given.\n"
           "\n"
           "Options (anywhere on the line; --opt VALUE or --opt=VALUE; -- ends them):\n"
           "  --name NAME     this app's endpoint name; the number before the first '_' is\n"
           "                  its app number (default 1000_vantu-app-<pid>)\n"
           "  --host ENDPOINT the host's endpoint (default $VANTU_HOST, else the one live\n"
           "                  Vantu_* endpoint in the endpoint folder)\n"
           "  --timeout MS    how long to wait for a reply (default 5000); for listen and\n"
           "                  monitor, how long to wait for each notification or event\n"
           "                  (default: no limit)\n"
           "  --count N       listen, monitor: stop after N notifications or events\n"
           "  --raw           prints the reply's exact bytes, without an added line end;\n"
           "                  otherwise a trailing NUL is dropped and a line end added\n"
           "  --help          this text\n"
           "  --version       the program's version\n"
           "\n"
           "Environment:\n"
           "  VANTU_HOST       the host's endpoint when --host is not given\n"
#if defined(_WIN32)
           "  VANTU_IPC_DIR    the endpoint folder (default: %LOCALAPPDATA%\\vantu)\n"
           "  LOCALAPPDATA     the per-user folder the endpoint folder is made in\n"
#else
           "  VANTU_IPC_DIR    the endpoint folder (default: $XDG_RUNTIME_DIR/vantu, else\n"
           "                   /tmp/vantu-<uid>)\n"
           "  XDG_RUNTIME_DIR  the per-user runtime folder the endpoint folder is made in\n"
#endif
           "\n"
           "Exit status: 0 a reply came (or open-chat was sent, or listen got its\n"
           "notifications, or explain foresees a reply, or list and monitor did their\n"
           "work), 3 no reply (within the timeout, or known at once, as explain tells; for\n"
           "listen and monitor nothing new within the timeout), 4 no host found, the host\n"
           "went away or it refused the app, 2 usage, 1 the IPC layer could not be started\n"
           "or the trace cannot be read.\n";
}

}  // namespace vantu::app
