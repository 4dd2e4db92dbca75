#include "sim/host/signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

std::unique_ptr<SignalWatcher> SignalWatcher::Install(std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // The handler must never block on a full pipe.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    std::unique_ptr<SignalWatcher> watcher(new SignalWatcher(fds[0], fds[1]));
    g_signalWriteFd.store(fds[1]);

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
    return watcher;
}

SignalWatcher::SignalWatcher(int readFd, int writeFd) noexcept : m_readFd(readFd), m_writeFd(writeFd) {}

SignalWatcher::~SignalWatcher() {
    Stop();
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    g_signalWriteFd.store(-1);
    close(m_writeFd);
    close(m_readFd);
}

void SignalWatcher::Start(std::function<void()> onSignal) {
    m_thread = std::thread([this, onSignal = std::move(onSignal)] { Run(onSignal); });
}

void SignalWatcher::Stop() noexcept {
    if (!m_thread.joinable()) {
        return;
    }
    // A blocking write: the stop byte must reach the thread even when signal
    // bytes fill the pipe, which the thread is draining.
    const int flags = fcntl(m_writeFd, F_GETFL);
    fcntl(m_writeFd, F_SETFL, flags & ~O_NONBLOCK);
    ssize_t written;
    do {
        written = write(m_writeFd, &kStopByte, 1);
    } while (written < 0 && errno == EINTR);
    fcntl(m_writeFd, F_SETFL, flags);
    m_thread.join();
}

void SignalWatcher::Run(const std::function<void()>& onSignal) const noexcept {
    for (;;) {
        char byte;
        const ssize_t got = read(m_readFd, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || byte == kStopByte) {
            return;
        }
        onSignal();
    }
}

}  // namespace vantu_host
