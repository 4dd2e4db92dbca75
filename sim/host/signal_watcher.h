// SIGINT and SIGTERM turned into a call on an ordinary thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vantu_host {

// Installs handlers for SIGINT and SIGTERM that only write one byte to a pipe
// (the one thing a handler may safely do), and runs a small thread that reads
// the pipe and calls onSignal for each signal. Signals that arrive before
// Start are kept in the pipe and reported once the thread runs. The previous
// handlers come back when the watcher is destroyed.
//
// Threading: installed, started and destroyed by the main thread; onSignal
// runs on the watcher's own thread. One watcher exists per process at a time.
class SignalWatcher {
public:
    [[nodiscard]] static std::unique_ptr<SignalWatcher> Install(std::string* error);

    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;
    ~SignalWatcher();

    void Start(std::function<void()> onSignal);
    // Ends the thread; signals that come later wait in the pipe unreported,
    // so they no longer end the process either.
    void Stop() noexcept;

private:
    SignalWatcher(int readFd, int writeFd) noexcept;
    void Run(const std::function<void()>& onSignal) const noexcept;

    int m_readFd;
    int m_writeFd;
    std::thread m_thread;
};

}  // namespace vantu_host
