#include "sim/host/host_command.h"

namespace vantu::host {

HostCommand ParseHostCommand(std::string_view line) {
    HostCommand command;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
        return command;
    }
    if (line == "quit") {
        command.kind = HostCommand::Kind::kQuit;
        return command;
    }
    constexpr std::string_view kNotify = "notify ";
    if (line.substr(0, kNotify.size()) == kNotify) {
        const std::string_view rest = line.substr(kNotify.size());
        const std::size_t blank = rest.find(' ');
        if (blank == 0 || blank == std::string_view::npos || blank + 1 == rest.size()) {
            command.kind = HostCommand::Kind::kInvalid;
            command.error = "notify needs an app name and a message: notify <app> <message>";
            return command;
        }
        command.kind = HostCommand::Kind::kNotify;
        command.app = std::string(rest.substr(0, blank));
        command.message = std::string(rest.substr(blank + 1));
        return command;
    }
    command.kind = HostCommand::Kind::kInvalid;
    command.error = "unknown command; the commands are notify <app> <message> and quit";
    return command;
}

}  // namespace vantu::host
