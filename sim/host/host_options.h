// The command line of vantu-host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/cli/command_line.h"

namespace vantu::host {

struct HostOptions {
    bool help = false;
    bool version = false;
    // Absent: the plug-in installed beside the program.
    std::optional<std::string> pluginPath;
    // Absent: the example profile installed beside the program, if any.
    std::optional<std::string> profilePath;
    std::optional<std::string> storePath;
    // Where the traffic goes as JSON lines; "-" is standard error.
    std::optional<std::string> tracePath;
};

// Reads the arguments behind the program name, or tells what is wrong with
// them. Main thread only (getopt_long).
[[nodiscard]] vantu::cli::Parsed<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments);

// The text --help prints.
[[nodiscard]] std::string HostUsage();

// What --version prints, without its last line end: the version and the
// commit of the build, the copyright and the licence.
[[nodiscard]] std::string HostVersion();

// The platform's part of the options (posix/, win/): the store, a file only
// where the build has SQLite, and the lines of --help that differ.

// --store FILE, or the error that refuses it.
[[nodiscard]] std::optional<vantu::cli::UsageError> ReadStoreOption(const std::string& value, HostOptions* options);

// Opens the store the options chose; warn tells of values kept in memory
// only. The sentence that says why it cannot be opened, or nullopt.
[[nodiscard]] std::optional<std::string> OpenChosenStore(const HostOptions& options,
                                                         const std::function<void(const std::string&)>& warn);

struct PlatformUsage {
    const char* synopsis;     // the first line, with its line end
    const char* stops;        // what stops the host besides quit
    const char* storeOption;  // the --store lines, or nothing
    const char* storeNote;    // a paragraph on where values are kept, or nothing
    const char* environment;  // the lines of the environment variables
    // The lines that say where the plug-in and the example profile are
    // looked for without --plugin and --profile.
    const char* pluginDefault;
    const char* profileDefault;
};
[[nodiscard]] const PlatformUsage& HostPlatformUsage() noexcept;

}  // namespace vantu::host
