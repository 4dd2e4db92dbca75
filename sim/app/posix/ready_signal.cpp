// An eventfd: one write makes it readable, one read of its counter quiet.
#include "sim/app/ready_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantu::app {

ReadySignal::ReadySignal() : m_handle(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (m_handle < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

ReadySignal::~ReadySignal() { ::close(static_cast<int>(m_handle)); }

void ReadySignal::Raise() noexcept {
    const eventfd_t one = 1;
    // The counter cannot overflow at one write per Lower, so the write holds.
    static_cast<void>(::write(static_cast<int>(m_handle), &one, sizeof one));
}

void ReadySignal::Lower() noexcept {
    eventfd_t count = 0;
    // A counter already at 0 gives EAGAIN, which is the state wanted.
    static_cast<void>(::read(static_cast<int>(m_handle), &count, sizeof count));
}

}  // namespace vantu::app
