#pragma once

#include <cstdint>

#include "platform/win32.h"

// Owns the handle that _beginthreadex returns. Both 0 and all bits set mean
// "no thread", as the runtime uses either for failure.
//
// Threading: owned and used by one thread, the owner of the CThread.
class ScopedThreadHandle {
public:
    ScopedThreadHandle() = default;
    explicit ScopedThreadHandle(std::uintptr_t handle) : m_handle(handle) {}
    ScopedThreadHandle(const ScopedThreadHandle&) = delete;
    ScopedThreadHandle& operator=(const ScopedThreadHandle&) = delete;
    ~ScopedThreadHandle() { reset(); }

    [[nodiscard]] static bool IsValid(std::uintptr_t handle) {
        return handle != 0 && handle != static_cast<std::uintptr_t>(-1);
    }
    [[nodiscard]] bool valid() const { return IsValid(m_handle); }
    [[nodiscard]] std::uintptr_t get() const { return m_handle; }
    [[nodiscard]] HANDLE as_handle() const { return reinterpret_cast<HANDLE>(m_handle); }

    void reset(std::uintptr_t handle = 0) {
        if (valid()) {
            (void)CloseHandle(as_handle());  // nothing to do about a failed close
        }
        m_handle = handle;
    }
    [[nodiscard]] std::uintptr_t release() {
        const std::uintptr_t handle = m_handle;
        m_handle = 0;
        return handle;
    }

private:
    std::uintptr_t m_handle = 0;
};

static_assert(sizeof(ScopedThreadHandle) == sizeof(std::uintptr_t), "stands where the raw handle would");
