#include "sim/app/app_options.h"

#include <limits>

#include "sim/app/request_url.h"

namespace vantuapp {
namespace {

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
    AppOptions options;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
        if (argument == "--raw") {
            options.raw = true;
            continue;
        }
        if (argument != "--name" && argument != "--host" && argument != "--timeout") {
            break;
        }
        if (i + 1 == arguments.size()) {
            *error = argument + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (argument == "--name") {
            options.name = value;
        } else if (argument == "--host") {
            options.host = value;
        } else {
            const std::optional<std::uint64_t> ms = ParseCount(value, std::numeric_limits<std::uint32_t>::max() - 1);
            if (!ms) {
                *error = "--timeout needs a number of milliseconds";
                return std::nullopt;
            }
            options.timeoutMs = static_cast<std::uint32_t>(*ms);
        }
    }
    if (i == arguments.size()) {
        *error = "a command is missing";
        return std::nullopt;
    }
    const std::string& command = arguments[i++];
    const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    const auto expect = [&](std::size_t count, const char* form) {
        if (rest.size() != count) {
            *error = std::string("usage: ") + form;
            return false;
        }
        return true;
    };

    if (command == "request" || command == "explain") {
        if (!expect(1, command == "request" ? "request URL" : "explain URL")) {
            return std::nullopt;
        }
        options.command = command == "request" ? AppOptions::Command::kRequest : AppOptions::Command::kExplain;
        options.url = rest[0];
        return options;
    }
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
        options.command = chat ? AppOptions::Command::kOpenChat : AppOptions::Command::kRequest;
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
        options.command = AppOptions::Command::kListen;
        if (rest.empty()) {
            return options;
        }
        if (rest.size() == 2 && rest[0] == "--count") {
            options.count = ParseCount(rest[1], std::numeric_limits<std::uint64_t>::max() / 10);
            if (options.count && *options.count > 0) {
                return options;
            }
        }
        *error = "usage: listen [--count N], with N a positive number";
        return std::nullopt;
    }
    *error = "unknown command " + command;
    return std::nullopt;
}

std::string AppUsage() {
    return "usage: vantu-app [--name NAME] [--host ENDPOINT] [--timeout MS] [--raw] COMMAND\n"
           "\n"
           "Talks to the plug-in in a running vantu-host as an app does.\n"
           "\n"
           "Commands:\n"
           "  request URL        sends URL and prints the reply\n"
           "  getinfo            the signed-in user's number, nickname, long nickname and key\n"
           "  nickname UIN       the nickname of user UIN\n"
           "  open-chat UIN      asks the host to open a chat window; no reply comes, by design,\n"
           "                     so it waits only until the host has taken the request\n"
           "  set NAME=VALUE...  stores values in this app's configuration; a name cannot hold\n"
           "                     '=' or '&' and a value cannot hold '&', since the plug-in\n"
           "                     decodes nothing and those bytes would split the parameters\n"
           "  get NAME           reads a value back\n"
           "  listen [--count N] prints each notification sent to this app (N of them, or\n"
           "                     until interrupted)\n"
           "  explain URL        tells how the plug-in will read URL and whether a reply\n"
           "                     will come; sends nothing\n"
           "\n"
           "Shortcuts send URLs such as app://vantu/vantu-app/getinfo.fun.\n"
           "\n"
           "Options:\n"
           "  --name NAME     this app's endpoint name; the number before the first '_' is\n"
           "                  its app number (default 1000_vantu-app-<pid>)\n"
           "  --host ENDPOINT the host's endpoint (default $VANTU_HOST, else the one live\n"
           "                  Vantu_* endpoint in $VANTU_IPC_DIR or the per-user folder)\n"
           "  --timeout MS    how long to wait for a reply (default 5000); for listen, how\n"
           "                  long to wait for each notification (default: no limit)\n"
           "  --raw           prints the reply's exact bytes, without an added line end;\n"
           "                  otherwise a trailing NUL is dropped and a line end added\n"
           "  --help          this text\n"
           "\n"
           "Exit status: 0 a reply came (or open-chat was sent, or listen got its\n"
           "notifications), 3 no reply within the timeout, 4 no host found, 2 usage,\n"
           "1 the IPC layer could not be started.\n";
}

}  // namespace vantuapp
