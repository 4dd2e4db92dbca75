// The command line of vantu-host.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantu_host {

struct HostOptions {
    bool help = false;
    std::string pluginPath;
    std::optional<std::string> profilePath;
    std::optional<std::string> storePath;
};

// Reads the arguments behind the program name. On a usage error returns
// nullopt and *error says what is wrong. Pure.
[[nodiscard]] std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments,
                                                          std::string* error);

// The text --help prints.
[[nodiscard]] std::string HostUsage();

}  // namespace vantu_host
