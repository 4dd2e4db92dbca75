/*
 * Sorts one line into blank, quit, notify or invalid, and leaves the arguments of notify to the
 * control protocol's parser.
 */
#include "sim/host/host_command.h"

#include <algorithm>

#include "sim/control/control_message.h"

namespace vantu::host {

HostCommand ParseHostCommand(std::string_view line) {
    HostCommand command;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
        return command;
    }
    // The match is exact: "quit " with a blank behind it falls through to the unknown command.
    if (line == "quit") {
        command.kind = HostCommand::Kind::kQuit;
        return command;
    }
    constexpr std::string_view kNotify = "notify";
    if (line == kNotify || line.substr(0, kNotify.size() + 1) == "notify ") {
        // For "notify" alone the offset is min(6, 7) = 6, which gives empty arguments; 7 would lie
        // past the end and make substr throw. "notify app hi" passes on "app hi".
        const vantu::control::ControlRequest notify =
            vantu::control::ParseNotifyArguments(line.substr(std::min(line.size(), kNotify.size() + 1)));
        command.kind = notify.kind == vantu::control::ControlRequest::Kind::kNotify ? HostCommand::Kind::kNotify
                                                                                   : HostCommand::Kind::kInvalid;
        command.app = notify.app;
        command.message = notify.message;
        command.error = notify.error;
        return command;
    }
    command.kind = HostCommand::Kind::kInvalid;
    command.error = "unknown command; the commands are notify <app> <message> and quit";
    return command;
}

}  // namespace vantu::host
