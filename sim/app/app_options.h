// The command line of vantu-app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/cli/command_line.h"

namespace vantu::app {

struct AppOptions {
    enum class Command {
        kRequest,   // request URL: sent as given
        kShortcut,  // getinfo, nickname, set, get: a URL built for the user
        kOpenChat,  // sends its URL and expects no reply
        kListen,
        kExplain,
        kList,
        kMonitor,   // with no file: attached to the running host
        kNotify,    // the running host notifies an app
    };

    bool help = false;
    bool version = false;
    std::optional<std::string> name;
    std::optional<std::string> host;
    // As given; absent means the default for requests and no limit for listen.
    std::optional<std::uint32_t> timeoutMs;
    bool raw = false;
    Command command = Command::kRequest;
    // The URL to send or explain.
    std::string url;
    // monitor: the trace file to follow; empty: the running host's traffic.
    std::string traceFile;
    // monitor without a file: with request URLs and reply bodies.
    bool bodies = false;
    // notify: the app, and the message's bytes.
    std::string notifyApp;
    std::string notifyMessage;
    // listen, monitor: stop after this many events.
    std::optional<std::uint64_t> count;
};

inline constexpr std::uint32_t kDefaultTimeoutMs = 5000;

// Reads the arguments behind the program name, or tells what is wrong with
// them. Main thread only (getopt_long).
[[nodiscard]] vantu::cli::Parsed<AppOptions> ParseAppOptions(const std::vector<std::string>& arguments);

// The text --help prints.
[[nodiscard]] std::string AppUsage();

// What --version prints, without its last line end: the version and the
// commit of the build, the copyright and the licence.
[[nodiscard]] std::string AppVersion();

}  // namespace vantu::app
