#pragma once

#include "platform/win32.h"

// Owns a window whose user data points at its owner object. reset() clears the
// user data before destroying the window, so no message handled during or
// after the destruction reaches the object.
//
// Threading: only the thread that created the window may reset it.
class ScopedWindow {
public:
    ScopedWindow() = default;
    ScopedWindow(const ScopedWindow&) = delete;
    ScopedWindow& operator=(const ScopedWindow&) = delete;
    ~ScopedWindow() { reset(); }

    [[nodiscard]] HWND get() const { return m_window; }

    void reset(HWND window = nullptr) {
        if (m_window != nullptr) {
            SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
            (void)DestroyWindow(m_window);  // a failure leaves nothing we could undo
        }
        m_window = window;
    }

private:
    HWND m_window = nullptr;
};

static_assert(sizeof(ScopedWindow) == sizeof(HWND), "stands where the raw handle would");
