// One line of a host's traffic trace: a flat JSON object, written by
// vantu-host --trace and read back by vantu-app monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::trace {

struct TraceLine {
    double t = 0;       // seconds since the trace began
    std::string event;  // request, reply, notify, disconnect, drop
    std::string app;    // the sender or target name, or the peer that went away
    std::optional<std::uint32_t> channel;
    std::optional<std::int32_t> id;       // the message's identifier, or the one a reply answers
    std::optional<std::string> method;    // as the plug-in's parser reads the request
    std::optional<std::uint64_t> bytes;   // the payload's length
    std::optional<std::string> message;   // drop: what was dropped (request, reply, notify, hello, frame, connection)
    std::optional<std::string> direction; // drop: "in" (it came from a peer) or "out" (a send not taken)
    std::optional<std::string> reason;    // drop: why, in a few words ("too large")
    std::optional<std::string> verdict;   // a request that gets no reply: why, as explain says
    // Only in the lines a host sends its monitors that asked for bodies: a
    // request's URL, a reply's or a notification's bytes, each cut at a length.
    std::optional<std::string> url;
    std::optional<std::string> body;
    std::uint64_t lost = 0;               // events before this one that the trace could not keep
};

// The JSON text, without a line end. Bytes that are not UTF-8 are written as
// U+FFFD, so every line is valid JSON. Pure.
[[nodiscard]] std::string FormatTraceLine(const TraceLine& line);

// Reads a line that FormatTraceLine wrote; members it does not know are
// skipped, so newer writers stay readable. nullopt when it is not such an
// object. Pure.
[[nodiscard]] std::optional<TraceLine> ParseTraceLine(std::string_view text);

}  // namespace vantu::trace
