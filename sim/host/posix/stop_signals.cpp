// SIGINT and SIGTERM, blocked in every thread and taken by one with sigwait.
#include "sim/host/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace vantu::host {
namespace {

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

// No handler runs: a handler runs on whichever thread the kernel picks, and a
// runtime that defers signals to its next intercepted call (the thread
// sanitizer's) was seen to lose the request that way. A blocked signal stays
// pending in the kernel until the watcher takes it, also when it came before
// the watcher ran.
struct StopSignals::Watch {
    sigset_t previousMask;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void Run(const std::function<void()>& onStop) const noexcept {
        const sigset_t stopSignals = StopSignalSet();
        for (;;) {
            int signal = 0;
            if (sigwait(&stopSignals, &signal) != 0 || stopping.load()) {
                return;
            }
            onStop();
        }
    }
};

HostResult<std::unique_ptr<StopSignals>> StopSignals::Install() {
    auto watch = std::make_unique<Watch>();
    // Threads inherit the mask of the thread that starts them: every thread
    // started after this, the plug-in's among them, leaves the signals to the
    // watcher.
    const sigset_t stopSignals = StopSignalSet();
    const int failed = pthread_sigmask(SIG_BLOCK, &stopSignals, &watch->previousMask);
    if (failed != 0) {
        return HostError{HostFault::kSignals, std::string("cannot block the stop signals: ") + std::strerror(failed)};
    }
    return std::unique_ptr<StopSignals>(new StopSignals(std::move(watch)));
}

StopSignals::StopSignals(std::unique_ptr<Watch> watch) noexcept : m_watch(std::move(watch)) {}

StopSignals::~StopSignals() {
    Stop();
    // Requests that came after Stop are dropped here rather than taken by the
    // previous handling once the mask is restored.
    const sigset_t stopSignals = StopSignalSet();
    const timespec now{0, 0};
    while (sigtimedwait(&stopSignals, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &m_watch->previousMask, nullptr);
}

void StopSignals::Start(std::function<void()> onStop) {
    Watch* watch = m_watch.get();
    m_watch->thread = std::thread([watch, onStop = std::move(onStop)] { watch->Run(onStop); });
}

void StopSignals::Stop() noexcept {
    if (!m_watch->thread.joinable()) {
        return;
    }
    // The watcher takes this signal as its own, so a signal from outside
    // pending at the same time ends the watch just as well.
    m_watch->stopping.store(true);
    pthread_kill(m_watch->thread.native_handle(), SIGTERM);
    m_watch->thread.join();
}

}  // namespace vantu::host
