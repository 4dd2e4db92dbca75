// One output of the host program (standard output, standard error, a trace
// file), written off the threads that produce its lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace vantu::host {

// Lines go into a queue bounded in bytes, and a thread of the writer's own
// writes them out, so a reader that stops reading holds up nobody but that
// thread. A line that finds the queue full is dropped and counted; the drop
// notice, when there is one, then comes before the next line written. A
// reader that went away ends the output: later lines are only counted.
//
// Threading: the main thread makes it and calls Finish (or lets the
// destructor do so); WriteLine, WaitForRoom, DroppedLines and ReaderGone may
// be called from any thread. The writing thread shares only the queue's state, which it
// keeps alive, so a thread still blocked in a write may be left behind.
class OutputWriter {
public:
    using DropNotice = std::function<std::string(std::uint64_t dropped)>;

    // ownsFd: the descriptor is closed once its thread is done with it.
    OutputWriter(int fd, bool ownsFd, std::size_t maxQueuedBytes, DropNotice notice);
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;
    // Finishes within kDefaultFinishWait when Finish was not called.
    ~OutputWriter();

    // Queues the line (its line end is added); false when it was dropped.
    bool WriteLine(std::string_view line) noexcept;

    // For a producer that would rather wait than lose lines: true once the
    // queue has room for `bytes` more, false at the deadline, or at once when
    // the output ended. Never called on a thread that must not wait.
    [[nodiscard]] bool WaitForRoom(std::size_t bytes, std::chrono::steady_clock::time_point deadline) noexcept;

    // Takes no more lines and waits until the deadline for the queued ones to
    // be written. False when the thread was still writing then: it is left
    // to end with the process, and what it had not written counts as dropped.
    bool Finish(std::chrono::steady_clock::time_point deadline) noexcept;

    [[nodiscard]] std::uint64_t DroppedLines() const noexcept;
    [[nodiscard]] bool ReaderGone() const noexcept;

    static constexpr std::chrono::milliseconds kDefaultFinishWait{250};

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state) noexcept;

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace vantu::host
