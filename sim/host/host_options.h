// The command line of vantu-host.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantu::host {

struct HostOptions {
    bool help = false;
    bool version = false;
    std::string pluginPath;
    std::optional<std::string> profilePath;
    std::optional<std::string> storePath;
    // Where the traffic goes as JSON lines; "-" is standard error.
    std::optional<std::string> tracePath;
};

// Reads the arguments behind the program name. On a usage error returns
// nullopt and *error says what is wrong. Main thread only (getopt_long).
[[nodiscard]] std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments,
                                                          std::string* error);

// The text --help prints.
[[nodiscard]] std::string HostUsage();

// What --version prints, without its last line end: the version and the
// commit of the build, the copyright and the licence.
[[nodiscard]] std::string HostVersion();

}  // namespace vantu::host
