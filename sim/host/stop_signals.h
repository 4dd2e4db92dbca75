// The requests to stop that reach a console program from outside, turned into
// a call on an ordinary thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/host/host_error.h"

namespace vantu::host {

// On POSIX, SIGINT and SIGTERM: Install blocks them in the calling thread,
// and so in every thread started after it, and a small thread takes them with
// sigwait and calls onStop for each. On Windows, Ctrl-C, Ctrl-Break and the
// console window's closing, which the system reports on a thread of its own.
// Requests that arrive before Start are kept and reported once it runs. The
// previous handling comes back when the object is destroyed.
//
// Threading: installed (before any other thread starts), started and
// destroyed by the main thread; onStop runs on another thread (the watcher's,
// or the system's). One exists per process at a time.
class StopSignals {
public:
    [[nodiscard]] static HostResult<std::unique_ptr<StopSignals>> Install();

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

    void Start(std::function<void()> onStop);
    // Ends the reporting; requests that come later are kept unreported, so
    // they no longer end the process either.
    void Stop() noexcept;

private:
    struct Watch;  // the platform's handlers and what they hand on through

    explicit StopSignals(std::unique_ptr<Watch> watch) noexcept;

    std::unique_ptr<Watch> m_watch;
};

}  // namespace vantu::host
