// What the load driver and each load app tell each other: the run's options
// on the app's command line, which the driver writes and the app reads with
// the same flags, and the figures the app ends its report with, in the one
// line the app writes and the driver reads:
//   requests sent=N expecting=N replies=N refused=N faults=N
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantu::load {

// The whole text as a decimal number without a sign; false for anything
// else.
[[nodiscard]] bool ReadNumber(const char* text, std::uint64_t* value);

struct AppRunOptions {
    std::uint64_t requests = 0;
    std::uint64_t seed = 1;
    // Requests in flight at once.
    std::size_t window = 8;
    std::chrono::milliseconds replyTimeout{30000};
    // How long to keep listening for stray replies after the last reply.
    std::chrono::milliseconds grace{500};
};

// Sets the option the flag names to the number; false when the flag names
// none of them or the number is out of its range (a window of 0).
[[nodiscard]] bool ReadAppRunOption(std::string_view flag, std::uint64_t number, AppRunOptions* options);

// The options as flags and values for the app's command line.
[[nodiscard]] std::vector<std::string> AppRunArguments(const AppRunOptions& options);

struct AppSummary {
    std::uint64_t sent = 0;
    // Of those sent, the ones that must get a reply.
    std::uint64_t expecting = 0;
    std::uint64_t replies = 0;
    // Refused at the sender as too large, and so never sent.
    std::uint64_t refused = 0;
    // Every fault the app found, also those beyond the lines it printed.
    std::uint64_t faults = 0;

    [[nodiscard]] std::string Line() const;
    // nullopt for a line that is no summary.
    [[nodiscard]] static std::optional<AppSummary> Parse(const std::string& line);

    AppSummary& operator+=(const AppSummary& other) noexcept;
};

}  // namespace vantu::load
