// SIGINT and SIGTERM through a pipe to a watcher thread.
#include "sim/host/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vantu_host {
namespace {

constexpr char kSignalByte = 'S';
constexpr char kStopByte = 'Q';

// Written by Install and the destructor on the main thread, read by the
// signal handler on whichever thread takes the signal.
std::atomic<int> g_signalWriteFd{-1};

struct sigaction g_previousInt;
struct sigaction g_previousTerm;

extern "C" void OnStopSignal(int) {
    const int savedErrno = errno;
    const int fd = g_signalWriteFd.load();
    if (fd >= 0) {
        // A full pipe already holds a wake-up, so a failed write loses nothing.
        [[maybe_unused]] const ssize_t written = write(fd, &kSignalByte, 1);
    }
    errno = savedErrno;
}

}  // namespace

struct StopSignals::Watch {
    int readFd = -1;
    int writeFd = -1;
    std::thread thread;

    void Run(const std::function<void()>& onStop) const noexcept {
        for (;;) {
            char byte;
            const ssize_t got = read(readFd, &byte, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0 || byte == kStopByte) {
                return;
            }
            onStop();
        }
    }
};

std::unique_ptr<StopSignals> StopSignals::Install(std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // The handler must never block on a full pipe.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    auto watch = std::make_unique<Watch>();
    watch->readFd = fds[0];
    watch->writeFd = fds[1];
    std::unique_ptr<StopSignals> signals(new StopSignals(std::move(watch)));
    g_signalWriteFd.store(fds[1]);

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
    return signals;
}

StopSignals::StopSignals(std::unique_ptr<Watch> watch) noexcept : m_watch(std::move(watch)) {}

StopSignals::~StopSignals() {
    Stop();
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    g_signalWriteFd.store(-1);
    close(m_watch->writeFd);
    close(m_watch->readFd);
}

void StopSignals::Start(std::function<void()> onStop) {
    Watch* watch = m_watch.get();
    m_watch->thread = std::thread([watch, onStop = std::move(onStop)] { watch->Run(onStop); });
}

void StopSignals::Stop() noexcept {
    if (!m_watch->thread.joinable()) {
        return;
    }
    // A blocking write: the stop byte must reach the thread even when signal
    // bytes fill the pipe, which the thread is draining.
    const int flags = fcntl(m_watch->writeFd, F_GETFL);
    fcntl(m_watch->writeFd, F_SETFL, flags & ~O_NONBLOCK);
    ssize_t written;
    do {
        written = write(m_watch->writeFd, &kStopByte, 1);
    } while (written < 0 && errno == EINTR);
    fcntl(m_watch->writeFd, F_SETFL, flags);
    m_watch->thread.join();
}

}  // namespace vantu_host
