// The handle an app's event loop watches: readable (POSIX) or signalled
// (Windows) while the app has something to take. Each platform's backend
// (posix/, win/) defines the class.
#pragma once

#include <cstdint>

namespace vantu::app {

// Threading: Raise and Lower are called under the app's state lock, so they
// never race each other; handle() may be read from any thread.
class ReadySignal {
public:
    // Throws std::system_error when the system has no handle to give.
    ReadySignal();
    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;
    ~ReadySignal();

    // The file descriptor, or the event's HANDLE, as an integer.
    [[nodiscard]] std::intptr_t handle() const noexcept { return m_handle; }
    // Makes the handle readable or signalled; once is enough until Lower.
    void Raise() noexcept;
    // Makes it quiet again.
    void Lower() noexcept;

private:
    std::intptr_t m_handle;
};

}  // namespace vantu::app
