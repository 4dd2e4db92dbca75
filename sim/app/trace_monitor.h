// vantu-app monitor: follows a host's traffic trace as it grows, or the
// running host's traffic through its control channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "sim/app/host_control.h"
#include "sim/trace/trace_line.h"

namespace vantu::app {

// One readable line for an event, without a line end: the time, the event,
// the app, channel and identifier, the method and size, and for a request
// that gets no reply the reason, and the URL or body a host's monitor line
// carries. With colour, the event stands out in ANSI colours. Pure.
[[nodiscard]] std::string DescribeTraceLine(const vantu::trace::TraceLine& line, bool colour);

struct FollowResult {
    enum class End {
        kCount,
        kQuiet,
        kCannotRead,  // the trace file
        kHostGone,    // the host went away, or refused, or cut the monitor off
    };
    End end;
    std::string error;  // kCannotRead, kHostGone: why
};

// Prints what the file holds and then what is added to it, one line per
// event, until count events are printed or nothing new comes for quietMs.
// Either absent: goes on until the process is stopped. A file that shrinks
// (a host started again with the same trace) is read from its start again.
// Lines that are not trace lines are reported on standard error and skipped.
//
// Threading: the calling thread only; it sleeps between looks at the file.
[[nodiscard]] FollowResult FollowTrace(const std::string& path, std::optional<std::uint64_t> count,
                                       std::optional<std::uint32_t> quietMs, std::FILE* out, bool colour);

// Attaches to the host as a monitor (with request URLs and reply bodies when
// asked), waiting answerWait for the host to agree, then prints each line the host sends, one per event, until count
// events are printed, nothing comes for quietMs, or the host goes away or
// cuts the monitor off. Tells the host every kTakenEvery lines how many it
// has taken, so that the host knows the monitor keeps up.
//
// Threading: the thread that owns the control.
[[nodiscard]] FollowResult FollowHost(HostControl& control, bool bodies, std::chrono::milliseconds answerWait,
                                      std::optional<std::uint64_t> count, std::optional<std::uint32_t> quietMs,
                                      std::FILE* out, bool colour);

inline constexpr std::uint64_t kTakenEvery = 32;

}  // namespace vantu::app
