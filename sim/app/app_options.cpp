/*
 * Turns the command line of vantu-app into an AppOptions value and builds the --help and --version
 * texts. ParseAppOptions applies the options first and then gives the remaining operands to
 * ReadCommand, which finds the command's row in kCommands, checks the number of operands and calls
 * the row's reader to fill in the fields. That order matters, since the checks on --count and
 * --bodies look at values the options have already set. What is wrong with the line comes back as
 * a UsageError, with nothing printed here.
 */
#include "sim/app/app_options.h"

#include <limits>
#include <string_view>

#include "sim/app/app_platform.h"
#include "sim/app/request_url.h"
#include "vantu/build_commit.h"
#include "vantu/version.h"

namespace vantu::app {
namespace {

using vantu::cli::Parsed;
using vantu::cli::UsageError;
using vantu::cli::UsageFault;

// Ties the option table in ParseAppOptions to the cases in ApplyOption; a new option needs an id
// here, a row there and a case in the switch.
enum OptionId { kName, kHost, kTimeout, kRaw, kCount, kBodies };

std::optional<std::uint64_t> ParseCount(const std::string& text, std::uint64_t max) {
    // Nineteen digits give at most 9999999999999999999, which is below 2^64, so std::stoull cannot
    // overflow and throw. The digits-only test is needed because stoull would also accept a sign,
    // leading spaces or trailing text.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const std::uint64_t value = std::stoull(text);
    if (value > max) {
        return std::nullopt;
    }
    return value;
}

// What one option given sets; an error when its value is unusable.
std::optional<UsageError> ApplyOption(const vantu::cli::ParsedOption& option, AppOptions* options) {
    switch (option.id) {
        case kName:
            options->name = option.value;
            break;
        case kHost:
            options->host = option.value;
            break;
        case kTimeout: {
            // The upper bound is 4294967294, so the cast below loses nothing; 0 is accepted here,
            // unlike for --count.
            const std::optional<std::uint64_t> ms =
                ParseCount(option.value, std::numeric_limits<std::uint32_t>::max() - 1);
            if (!ms) {
                return UsageError{UsageFault::kBadValue, "--timeout needs a number of milliseconds"};
            }
            options->timeoutMs = static_cast<std::uint32_t>(*ms);
            break;
        }
        case kRaw:
            options->raw = true;
            break;
        case kBodies:
            options->bodies = true;
            break;
        case kCount:
            // A value above 1844674407370955161 fails in ParseCount and 0 is refused below, so a
            // count that gets through is at least 1.
            options->count = ParseCount(option.value, std::numeric_limits<std::uint64_t>::max() / 10);
            if (!options->count || *options->count == 0) {
                return UsageError{UsageFault::kBadValue, "--count needs a positive number"};
            }
            break;
    }
    return std::nullopt;
}

using Operands = std::vector<std::string>;

// Declared ahead because ReadOperands takes a CommandSpec and is itself the type of that struct's
// last field.
struct CommandSpec;
using ReadOperands = std::optional<UsageError> (*)(const CommandSpec& command, const Operands& operands,
                                                   AppOptions* options);

// One command of vantu-app: how it is written, what --help says of it and
// what its operands set. The usage errors and --help are made from the same
// rows, in this order.
struct CommandSpec {
    std::string_view name;
    // As --help writes them; "..." at the end: one or more; in brackets:
    // none or the one.
    std::string_view operands;
    std::size_t operandCount;   // exactly so many, with "..." at least so many, in brackets at most so many
    bool takesCount;            // --count goes with it
    std::string_view help;      // its lines in --help, each ended by '\n'
    AppOptions::Command command;
    // A shortcut's method, and the parameter its one operand is the value of.
    std::string_view method;
    // Send reads an empty one as a method without parameters and then leaves its operands alone.
    std::string_view parameter;
    // ReadCommand calls it without a null test, so each row needs one; a command with nothing to
    // read uses NoOperands.
    ReadOperands read;
};

// Sets the shortcut's URL; an error when a value cannot be carried.
std::optional<UsageError> Shortcut(AppOptions* options, std::string_view method,
                                   const std::vector<UrlParameter>& parameters) {
    // The values are judged by BuildRequestUrl; when it refuses one, its error is passed on and
    // options->url keeps its old value.
    Parsed<std::string> url = BuildRequestUrl(method, parameters);
    if (!url) {
        return url.error();
    }
    options->url = std::move(*url);
    return std::nullopt;
}

// A shortcut with no operand, or with the value of its parameter.
std::optional<UsageError> Send(const CommandSpec& command, const Operands& operands, AppOptions* options) {
    if (command.parameter.empty()) {
        return Shortcut(options, command.method, {});
    }
    // OperandCountFits has already made sure of the one operand. For "nickname 42" the method is
    // getnickname and the parameter uin has the value 42.
    return Shortcut(options, command.method, {{std::string(command.parameter), operands[0]}});
}

std::optional<UsageError> SendPairs(const CommandSpec& command, const Operands& pairs, AppOptions* options) {
    std::vector<UrlParameter> parameters;
    for (const std::string& pair : pairs) {
        // The first '=' splits the pair, so a=b=c gives the name a and the value b=c, and a= gives
        // an empty value. One pair without '=' fails the whole command before a URL is built.
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            return UsageError{UsageFault::kBadOperands, "set takes NAME=VALUE pairs, and " + pair + " has no '='"};
        }
        parameters.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    }
    return Shortcut(options, command.method, parameters);
}

// The one operand is the URL to send or explain, as given.
std::optional<UsageError> TakeUrl(const CommandSpec&, const Operands& operands, AppOptions* options) {
    options->url = operands[0];
    return std::nullopt;
}

std::optional<UsageError> TakeTraceFile(const CommandSpec&, const Operands& operands, AppOptions* options) {
    // Without an operand traceFile stays empty, which stands for the running host and is the only
    // case in which --bodies passes the test below.
    if (!operands.empty()) {
        options->traceFile = operands[0];
    }
    if (options->bodies && !options->traceFile.empty()) {
        return UsageError{UsageFault::kBadOperands,
                          "--bodies goes with monitor attached to the host, without FILE: a trace file has no bodies"};
    }
    return std::nullopt;
}

std::optional<UsageError> TakeNotification(const CommandSpec&, const Operands& operands, AppOptions* options) {
    // Two operands are certain here, but the second can still be empty, as when a shell passes on
    // a quoted empty string.
    if (operands[1].empty()) {
        return UsageError{UsageFault::kBadOperands, "notify needs a message that is not empty, as the plug-in sends "
                                                    "nothing for one"};
    }
    options->notifyApp = operands[0];
    options->notifyMessage = operands[1];
    return std::nullopt;
}

std::optional<UsageError> NoOperands(const CommandSpec&, const Operands&, AppOptions*) { return std::nullopt; }

using Command = AppOptions::Command;

// The operands text is more than help: OperandCountFits reads a final "..." and a leading '[' from
// it, so rewording it can change how many operands a row accepts.
constexpr CommandSpec kCommands[] = {
    {"request", "URL", 1, false, "sends URL as it is and prints the reply\n", Command::kRequest, "", "", TakeUrl},
    {"getinfo", "", 0, false, "the signed-in user's number, nickname, long nickname and key\n", Command::kShortcut,
     "getinfo", "", Send},
    {"nickname", "UIN", 1, false, "the nickname of user UIN\n", Command::kShortcut, "getnickname", "uin", Send},
    {"open-chat", "UIN", 1, false,
     "asks the host to open a chat window; no reply comes, by design,\n"
     "so it waits only until the host has taken the request\n",
     Command::kOpenChat, "open_chatwin", "uin", Send},
    {"set", "NAME=VALUE...", 1, false,
     "stores values in this app's configuration; a name cannot hold\n"
     "'=' or '&' and a value cannot hold '&', since the plug-in\n"
     "decodes nothing and those bytes would split the parameters\n",
     Command::kShortcut, "setappconfig", "", SendPairs},
    {"get", "NAME", 1, false, "reads a value back\n", Command::kShortcut, "getappconfig", "field", Send},
    {"listen", "", 0, true,
     "prints each notification sent to this app (--count of them,\n"
     "or until interrupted)\n",
     Command::kListen, "", "", NoOperands},
    {"explain", "URL", 1, false,
     "tells how the plug-in will read URL and whether a reply\n"
     "will come; sends nothing\n",
     Command::kExplain, "", "", TakeUrl},
    {"list", "", 0, false, "the live endpoints in the endpoint folder, hosts marked\n", Command::kList, "", "",
     NoOperands},
    {"monitor", "[FILE]", 1, true,
     "shows the running host's traffic live, one line per event, in\n"
     "colour on a terminal (--bodies: with request URLs and reply\n"
     "bodies); with FILE, follows the trace that vantu-host\n"
     "--trace FILE writes\n",
     Command::kMonitor, "", "", TakeTraceFile},
    {"notify", "NAME TEXT", 2, false,
     "has the running host notify the app NAME with TEXT, as its\n"
     "standard input's notify does, and says whether it was sent\n",
     Command::kNotify, "", "", TakeNotification},
};

// The name must match exactly, with no prefixes or other letter case. The pointer leads into the
// constant table, so it stays valid; null means an unknown name.
const CommandSpec* FindCommand(std::string_view name) {
    for (const CommandSpec& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

std::string Synopsis(const CommandSpec& command) {
    std::string text(command.name);
    if (!command.operands.empty()) {
        text.append(" ").append(command.operands);
    }
    return text;
}

bool OperandCountFits(const CommandSpec& command, std::size_t count) {
    // The size test keeps size() - 3 from wrapping around when the text is empty or shorter than
    // the dots.
    const bool oneOrMore = command.operands.size() >= 3 &&
                           command.operands.substr(command.operands.size() - 3) == "...";
    if (oneOrMore) {
        return count >= command.operandCount;
    }
    const bool optional = !command.operands.empty() && command.operands.front() == '[';
    // With "[FILE]" and a count of 1, none or one operand fits and two do not; with "NAME TEXT"
    // and a count of 2, only two fit.
    return optional ? count <= command.operandCount : count == command.operandCount;
}

// The command and its operands, behind the options.
std::optional<UsageError> ReadCommand(const Operands& operands, AppOptions* options) {
    if (operands.empty()) {
        return UsageError{UsageFault::kBadOperands, "a command is missing"};
    }
    const CommandSpec* command = FindCommand(operands.front());
    // Tested before the unknown-command error, so "--count 3 foo" is told about --count and not
    // about foo. As command may still be null here, the null test has to stand before takesCount
    // is read.
    if (options->count && (command == nullptr || !command->takesCount)) {
        return UsageError{UsageFault::kBadOperands, "--count goes with listen or monitor"};
    }
    if (options->bodies && (command == nullptr || command->command != Command::kMonitor)) {
        return UsageError{UsageFault::kBadOperands, "--bodies goes with monitor"};
    }
    if (command == nullptr) {
        return UsageError{UsageFault::kBadOperands, "unknown command " + operands.front()};
    }
    const Operands rest(operands.begin() + 1, operands.end());
    // Has to come before the reader, since the readers index operands[0] and operands[1] without
    // testing the size themselves.
    if (!OperandCountFits(*command, rest.size())) {
        return UsageError{UsageFault::kBadOperands,
                          "usage: " + Synopsis(*command) + (command->takesCount ? " [--count N]" : "")};
    }
    if (std::optional<UsageError> error = command->read(*command, rest, options)) {
        return error;
    }
    // Set only once the reader has succeeded; until then the field keeps its default, kRequest.
    options->command = command->command;
    return std::nullopt;
}

// The lines of the commands in --help: each synopsis in a column of its own,
// its lines beside it.
std::string CommandsHelp() {
    // The longest synopsis, "set NAME=VALUE...", has 17 characters, which leaves two spaces before
    // its help. A longer one would be cut by the resize below, so a new row may need a wider
    // column.
    constexpr std::size_t kSynopsisWidth = 19;
    std::string text;
    for (const CommandSpec& command : kCommands) {
        std::string synopsis = Synopsis(command);
        synopsis.resize(kSynopsisWidth, ' ');
        std::string_view lines = command.help;
        for (bool first = true; !lines.empty(); first = false) {
            // Relies on each help line ending in '\n'. Without one, find returns npos, npos + 1
            // wraps to 0, nothing is removed from lines and the loop never ends.
            const std::size_t end = lines.find('\n') + 1;
            text.append("  ").append(first ? synopsis : std::string(kSynopsisWidth, ' '));
            text.append(lines.substr(0, end));
            lines.remove_prefix(end);
        }
    }
    return text;
}

}  // namespace

Parsed<AppOptions> ParseAppOptions(const std::vector<std::string>& arguments) {
    const Parsed<vantu::cli::CommandLine> line = vantu::cli::ParseCommandLine(
        arguments,
        {vantu::cli::kHelpOption,
         vantu::cli::kVersionOption,
         {"name", 0, true, kName},
         {"host", 0, true, kHost},
         {"timeout", 0, true, kTimeout},
         {"raw", 0, false, kRaw},
         {"count", 0, true, kCount},
         {"bodies", 0, false, kBodies}});
    if (!line) {
        return line.error();
    }
    Parsed<AppOptions> options = vantu::cli::ApplyOptions<AppOptions>(line->options, ApplyOption);
    // With --help or --version the operands are not read at all, so both work with no command, or
    // with an unknown one, on the line.
    if (!options || options->help || options->version) {
        return options;
    }
    // An error here replaces the whole result, so a caller does not see options that a reader had
    // filled in halfway.
    if (std::optional<UsageError> error = ReadCommand(line->operands, &*options)) {
        return std::move(*error);
    }
    return options;
}

std::string AppVersion() {
    return std::string("vantu-app ") + VANTU_VERSION + " (commit " VANTU_BUILD_COMMIT ")\n" VANTU_COPYRIGHT
           "\n" VANTU_LICENSE " License: see LICENSE";
}

std::string AppUsage() {
    // CommandsHelp ends its last line itself, so the "\n" after it makes a blank line. The
    // defaults and exit statuses in the text are written by hand: the 5000 for --timeout has to be
    // changed together with kDefaultTimeoutMs. The endpoint folder's lines come from
    // EndpointFolderHelp, because they differ by platform.
    return "usage: vantu-app [OPTION...] COMMAND [ARGUMENT...]\n"
           "\n"
           "Talks to the plug-in in a running vantu-host as an app does.\n"
           "\n"
           "Commands:\n" +
           CommandsHelp() +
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
           "  --bodies        monitor without FILE: show each request's URL and each\n"
           "                  reply's and notification's bytes, cut at 256 bytes, with\n"
           "                  control bytes and bytes that are not UTF-8 as \\xNN\n"
           "  --raw           prints the reply's exact bytes, without an added line end;\n"
           "                  otherwise a trailing NUL is dropped and a line end added\n"
           "  --help          this text\n"
           "  --version       the program's version\n"
           "\n"
           "Environment:\n"
           "  VANTU_HOST       the host's endpoint when --host is not given\n" +
           std::string(EndpointFolderHelp()) +
           "\n"
           "Exit status: 0 a reply came (or open-chat was sent, or listen got its\n"
           "notifications, or explain foresees a reply, or list and monitor did their\n"
           "work, or notify was sent), 3 no reply (within the timeout, or known at once,\n"
           "as explain tells; for listen and monitor nothing new within the timeout; for\n"
           "notify, no app holds NAME), 4 no host found, the host went away or it\n"
           "refused the app (or the monitor), 2 usage, 1 the IPC layer could not be\n"
           "started or the trace cannot be read.\n";
}

}  // namespace vantu::app
