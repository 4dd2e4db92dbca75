// What vantu-app asks of a running vantu-host on the host's control channel,
// and what the host answers.
//
// The control channel is a channel of the IPC library on the host's own
// endpoint, beside the plug-in's request and notification channels. So it
// is reached and checked as every channel is: only by processes of the
// host's user (peer credentials on the endpoint folder's socket, a pipe with
// the same-user security on Windows), each under a name it holds, which the
// library writes into every packet, within the library's bounds.
//
// A request is a new message whose bytes are one command; the host answers
// each with a response. A monitor then gets each trace line as a new
// message, and acknowledges what it has taken, so that the host knows how
// far behind it is.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::control {

// Beside the plug-in's 1 (requests) and 33 (notifications).
inline constexpr std::uint32_t kControlChannelType = 7;

struct ControlRequest {
    enum class Kind {
        kNotify,   // notify <app> <message>
        kMonitor,  // monitor, or monitor bodies
        kTaken,    // taken <count>: a monitor has taken count lines in all
        kInvalid,  // anything else; error says why
    };
    Kind kind = Kind::kInvalid;
    std::string app;         // kNotify: the app to notify
    std::string message;     // kNotify: every byte behind the blank after the name
    bool bodies = false;     // kMonitor: with request URLs and reply bodies
    std::uint64_t taken = 0; // kTaken
    std::string error;       // kInvalid
};

// The bytes of each request.
[[nodiscard]] std::string NotifyRequest(std::string_view app, std::string_view message);
[[nodiscard]] std::string MonitorRequest(bool bodies);
[[nodiscard]] std::string TakenRequest(std::uint64_t taken);

// Reads a request's bytes.
[[nodiscard]] ControlRequest ParseControlRequest(std::string_view payload);

// Reads what follows "notify" in a command, the control channel's or a line
// of the host's standard input: the app name, one blank, and the message,
// every byte to the end, which is not empty.
[[nodiscard]] ControlRequest ParseNotifyArguments(std::string_view arguments);

// The usage of notify, as its errors say it.
inline constexpr std::string_view kNotifyUsage = "notify <app> <message>";

// The host's answer to a request: done or refused, and one sentence.
struct ControlAnswer {
    bool done = false;
    std::string sentence;
};

[[nodiscard]] std::string FormatAnswer(const ControlAnswer& answer);
// nullopt when the bytes are not an answer.
[[nodiscard]] std::optional<ControlAnswer> ParseAnswer(std::string_view payload);

}  // namespace vantu::control
