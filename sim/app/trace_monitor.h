// vantu-app monitor: follows a host's traffic trace as it grows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "sim/trace/trace_line.h"

namespace vantu::app {

// One readable line for an event, without a line end: the time, the event,
// the app, channel and identifier, the method and size, and for a request
// that gets no reply the reason. With colour, the event stands out in ANSI
// colours. Pure.
[[nodiscard]] std::string DescribeTraceLine(const vantu::trace::TraceLine& line, bool colour);

struct FollowResult {
    enum class End { kCount, kQuiet, kCannotRead };
    End end;
    std::string error;  // kCannotRead: why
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

}  // namespace vantu::app
