// The host program's standard output and standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "sim/host/output_writer.h"

namespace vantu::host {

// Each written by a thread of its own (see OutputWriter), so that a reader
// that stops reading, or goes away, never holds up the UI thread or the
// host's stop. Standard output carries the fixed lines that scripts read, so
// its drops are told on standard error: the first at once, the count at the
// end.
//
// Threading: the main thread makes it and calls FinishBy and Finish; Say and
// Warn may be called from any thread.
class HostOutputs {
public:
    HostOutputs();
    HostOutputs(const HostOutputs&) = delete;
    HostOutputs& operator=(const HostOutputs&) = delete;

    [[nodiscard]] OutputWriter& StandardError() noexcept { return m_error; }

    // A line on standard output.
    void Say(const std::string& line) noexcept;
    // A sentence on standard error, behind the program's name.
    void Warn(const std::string& sentence) noexcept;
    // The stop's deadline, which the trace shares.
    void FinishBy(std::chrono::steady_clock::time_point deadline) noexcept { m_deadline = deadline; }
    // Gives both until the deadline (by default kFinishOutputsWait from now)
    // to take what is queued; the count of standard output's drops goes on
    // standard error first.
    void Finish() noexcept;

    // How long the host waits at its end for readers to take what is queued.
    static constexpr std::chrono::milliseconds kFinishOutputsWait{300};

private:
    OutputWriter m_error;
    OutputWriter m_output;
    std::atomic<bool> m_outputDropTold{false};
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

}  // namespace vantu::host
