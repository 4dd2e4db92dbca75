/*
 * Writes and reads the text commands and answers exchanged with the host, using the same word
 * constants in both directions. Reading splits off the first word and matches it exactly. A
 * request that fits no form comes back as kInvalid with an error sentence, while bytes that are no
 * answer give nullopt. Nothing is kept between calls.
 */
#include "sim/control/control_message.h"

namespace vantu::control {
namespace {

constexpr std::string_view kNotify = "notify";
constexpr std::string_view kMonitor = "monitor";
constexpr std::string_view kBodies = "bodies";
constexpr std::string_view kTaken = "taken";
// The blank is part of the constant, so FormatAnswer appends the sentence directly and ParseAnswer
// turns down a bare "done".
constexpr std::string_view kDone = "done ";
constexpr std::string_view kRefused = "refused ";

ControlRequest Invalid(std::string error) {
    ControlRequest request;
    request.error = std::move(error);
    return request;
}

// The word before the first blank, and what follows that blank.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        return {text, {}};
    }
    return {text.substr(0, blank), text.substr(blank + 1)};
}

std::optional<std::uint64_t> ReadCount(std::string_view digits) {
    // At most 19 digits give 9999999999999999999, below the 64-bit limit of 18446744073709551615,
    // so the loop needs no overflow check.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char digit : digits) {
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return value;
}

}  // namespace

std::string NotifyRequest(std::string_view app, std::string_view message) {
    std::string bytes(kNotify);
    // The app name must hold no blank: with "a b" the reader would take "a" as the name and "b" as
    // the start of the message.
    bytes.append(" ").append(app).append(" ").append(message);
    return bytes;
}

std::string MonitorRequest(bool bodies) {
    std::string bytes(kMonitor);
    if (bodies) {
        bytes.append(" ").append(kBodies);
    }
    return bytes;
}

std::string TakenRequest(std::uint64_t taken) { return std::string(kTaken) + " " + std::to_string(taken); }

ControlRequest ParseNotifyArguments(std::string_view arguments) {
    const std::size_t blank = arguments.find(' ');
    // In order: an empty name, no blank and so no message, and a blank with nothing behind it.
    if (blank == 0 || blank == std::string_view::npos || blank + 1 == arguments.size()) {
        return Invalid("notify needs an app name and a message: " + std::string(kNotifyUsage));
    }
    ControlRequest request;
    request.kind = ControlRequest::Kind::kNotify;
    request.app = std::string(arguments.substr(0, blank));
    request.message = std::string(arguments.substr(blank + 1));
    return request;
}

ControlRequest ParseControlRequest(std::string_view payload) {
    const auto [word, rest] = SplitWord(payload);
    if (word == kNotify) {
        return ParseNotifyArguments(rest);
    }
    // "monitor " with a trailing blank also has an empty rest; comparing the whole payload keeps
    // it invalid.
    if (word == kMonitor && (payload == kMonitor || rest == kBodies)) {
        ControlRequest request;
        request.kind = ControlRequest::Kind::kMonitor;
        request.bodies = !rest.empty();
        return request;
    }
    if (word == kTaken) {
        // A count that cannot be read falls through to the general error below.
        if (const std::optional<std::uint64_t> taken = ReadCount(rest)) {
            ControlRequest request;
            request.kind = ControlRequest::Kind::kTaken;
            request.taken = *taken;
            return request;
        }
    }
    return Invalid("unknown request; the host's control channel takes notify <app> <message>, "
                   "monitor [bodies] and taken <count>");
}

std::string FormatAnswer(const ControlAnswer& answer) {
    return std::string(answer.done ? kDone : kRefused) + answer.sentence;
}

std::optional<ControlAnswer> ParseAnswer(std::string_view payload) {
    for (const bool done : {true, false}) {
        const std::string_view head = done ? kDone : kRefused;
        // substr clamps its length, so a payload shorter than the head simply compares unequal.
        if (payload.substr(0, head.size()) == head) {
            return ControlAnswer{done, std::string(payload.substr(head.size()))};
        }
    }
    return std::nullopt;
}

}  // namespace vantu::control
