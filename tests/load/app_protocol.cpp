/*
 * Converts run options and closing figures to text and back, keeping no state between calls.
 * AppRunArguments writes the flags ReadAppRunOption knows, and Line writes the pattern Parse
 * scans, so a flag or word has to change in both halves of its pair.
 */
#include "tests/load/app_protocol.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace vantu::load {

bool ReadNumber(const char* text, std::uint64_t* value) {
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // In turn: no digits at all, as in an empty text; something left over, as in 12ms; and a
    // minus, which strtoull accepts, turning -1 into 18446744073709551615.
    if (end == text || *end != '\0' || *text == '-') {
        return false;
    }
    *value = parsed;
    return true;
}

bool ReadAppRunOption(std::string_view flag, std::uint64_t number, AppRunOptions* options) {
    if (flag == "--requests") {
        options->requests = number;
    } else if (flag == "--seed") {
        options->seed = number;
    } else if (flag == "--window" && number > 0) {
        options->window = number;
    } else if (flag == "--reply-timeout") {
        options->replyTimeout = std::chrono::milliseconds(number);
    } else if (flag == "--grace") {
        options->grace = std::chrono::milliseconds(number);
    } else {
        // A window of 0 ends up here too, as its branch wants more than 0, and the options stay as
        // they were.
        return false;
    }
    return true;
}

std::vector<std::string> AppRunArguments(const AppRunOptions& options) {
    return {"--requests",      std::to_string(options.requests),
            "--seed",          std::to_string(options.seed),
            "--window",        std::to_string(options.window),
            "--reply-timeout", std::to_string(options.replyTimeout.count()),
            "--grace",         std::to_string(options.grace.count())};
}


std::string AppSummary::Line() const {
    return "requests sent=" + std::to_string(sent) + " expecting=" + std::to_string(expecting) +
           " replies=" + std::to_string(replies) + " refused=" + std::to_string(refused) +
           " faults=" + std::to_string(faults);
}

std::optional<AppSummary> AppSummary::Parse(const std::string& line) {
    AppSummary summary;
    // sscanf returns how many figures it converted, or EOF for an empty line, so anything but 5
    // means an incomplete summary.
    if (std::sscanf(line.c_str(),
                    "requests sent=%" SCNu64 " expecting=%" SCNu64 " replies=%" SCNu64 " refused=%" SCNu64
                    " faults=%" SCNu64,
                    &summary.sent, &summary.expecting, &summary.replies, &summary.refused, &summary.faults) != 5) {
        return std::nullopt;
    }
    return summary;
}

AppSummary& AppSummary::operator+=(const AppSummary& other) noexcept {
    sent += other.sent;
    expecting += other.expecting;
    replies += other.replies;
    refused += other.refused;
    faults += other.faults;
    return *this;
}

}  // namespace vantu::load
