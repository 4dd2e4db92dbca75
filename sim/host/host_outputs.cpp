/*
 * Queues the host's lines for its two output streams and reports on standard error what standard
 * output lost. Say falls back on Warn for the first drop, and Finish drains both streams.
 */
#include "sim/host/host_outputs.h"

namespace vantu::host {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
// What a reader that stops reading leaves queued for it at most.
constexpr std::size_t kMaxQueuedOutputBytes = 1u << 20;

}  // namespace

// Standard output gets no drop notice of its own, as Say and Finish tell of its drops.
HostOutputs::HostOutputs()
    : m_error(kStandardError, false, kMaxQueuedOutputBytes,
              [](std::uint64_t dropped) {
                  return "vantu-host: " + std::to_string(dropped) +
                         " lines were dropped here, as standard error was not read in time";
              }),
      m_output(kStandardOutput, false, kMaxQueuedOutputBytes, nullptr) {}

void HostOutputs::Say(const std::string& line) noexcept {
    // The exchange runs only after a failed write and lets one caller through, so threads that
    // fail together give one warning.
    if (!m_output.WriteLine(line) && !m_outputDropTold.exchange(true)) {
        Warn(m_output.ReaderGone() ? "standard output's reader went away; its lines are no longer written"
                                   : "standard output is not read in time; its lines are dropped and counted");
    }
}

void HostOutputs::Warn(const std::string& sentence) noexcept {
    try {
        m_error.WriteLine("vantu-host: " + sentence);
    } catch (...) {
        // Out of memory: the line is lost, the host goes on.
    }
}

// Both streams share one point in time: if standard output takes 200 of 300 ms, standard error has
// 100 left. Standard output goes first, so that its final count can still be queued on standard
// error.
void HostOutputs::Finish() noexcept {
    const auto deadline = m_deadline.value_or(std::chrono::steady_clock::now() + kFinishOutputsWait);
    static_cast<void>(m_output.Finish(deadline));
    if (const std::uint64_t dropped = m_output.DroppedLines(); dropped != 0) {
        Warn(std::to_string(dropped) + " lines of standard output were not written");
    }
    static_cast<void>(m_error.Finish(deadline));
}

}  // namespace vantu::host
