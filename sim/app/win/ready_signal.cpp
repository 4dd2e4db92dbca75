// A manual-reset event, so that it stays signalled for every wait until the
// app has nothing more to take.
#include "sim/app/ready_signal.h"

#include <windows.h>

#include <system_error>

namespace vantu::app {

namespace {

HANDLE AsHandle(std::intptr_t handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

ReadySignal::ReadySignal() : m_handle(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
    if (m_handle == 0) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEventW");
    }
}

ReadySignal::~ReadySignal() { ::CloseHandle(AsHandle(m_handle)); }

void ReadySignal::Raise() noexcept { ::SetEvent(AsHandle(m_handle)); }

void ReadySignal::Lower() noexcept { ::ResetEvent(AsHandle(m_handle)); }

}  // namespace vantu::app
