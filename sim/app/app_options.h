// The command line of vantu-app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantuapp {

struct AppOptions {
    enum class Command {
        kRequest,   // request URL, and the shortcuts that build one
        kOpenChat,  // sends its URL and expects no reply
        kListen,
        kExplain,
    };

    bool help = false;
    std::optional<std::string> name;
    std::optional<std::string> host;
    // As given; absent means the default for requests and no limit for listen.
    std::optional<std::uint32_t> timeoutMs;
    bool raw = false;
    Command command = Command::kRequest;
    // The URL to send or explain.
    std::string url;
    // listen: stop after this many notifications.
    std::optional<std::uint64_t> count;
};

inline constexpr std::uint32_t kDefaultTimeoutMs = 5000;

// Reads the arguments behind the program name. On a usage error returns
// nullopt and *error says what is wrong. Pure.
[[nodiscard]] std::optional<AppOptions> ParseAppOptions(const std::vector<std::string>& arguments,
                                                        std::string* error);

// The text --help prints.
[[nodiscard]] std::string AppUsage();

}  // namespace vantuapp
