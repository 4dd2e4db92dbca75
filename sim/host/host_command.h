// One line of the host program's standard input, as a command.
#pragma once

#include <string>
#include <string_view>

namespace vantu::host {

struct HostCommand {
    enum class Kind {
        kNone,     // a blank line
        kNotify,   // notify <app> <message>
        kQuit,     // quit
        kInvalid,  // anything else; error says why
    };
    Kind kind = Kind::kNone;
    std::string app;
    // Every byte behind the one blank that follows the app name.
    std::string message;
    std::string error;
};

// Reads one line without its line end. Pure.
[[nodiscard]] HostCommand ParseHostCommand(std::string_view line);

}  // namespace vantu::host
