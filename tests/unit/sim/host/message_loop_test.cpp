#include "sim/host/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr UINT kStop = WM_USER + 0x100;
constexpr UINT kTraffic = WM_USER + 1;
// A packet's message already queued when the stop is asked for.
constexpr UINT kQueued = WM_USER + 2;
constexpr int kQueuedMessages = 100;
// The queued message during whose dispatch the stop is asked for.
constexpr int kStopAskedAt = 5;
// Far more than the loop may take after the stop; a loop that waits for the
// traffic to end dispatches all of them.
constexpr int kTrafficMessages = 10000;

int g_dispatched = 0;
std::atomic<bool> g_stopAsked{false};

// Each traffic message posts the next, so the queue is never empty while it
// lasts: a worker posting a message per packet of a flood.
LRESULT CALLBACK TrafficProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTraffic) {
        if (++g_dispatched < kTrafficMessages) {
            PostMessageW(window, kTraffic, 0, 0);
        }
        return 0;
    }
    if (message == kQueued) {
        // As the host's stop is asked for: the flag, then the message.
        if (++g_dispatched == kStopAskedAt) {
            g_stopAsked = true;
            PostThreadMessageW(GetCurrentThreadId(), kStop, 0, 0);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class MessageLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_dispatched = 0;
        g_stopAsked = false;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = TrafficProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
        m_window = CreateWindowExW(0, kClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override {
        DestroyWindow(m_window);
        UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
        // Leaves no message behind for the next test.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    static constexpr const WCHAR* kClassName = VANTU_WIDE("VantuMessageLoopTest");
    HWND m_window = nullptr;
};

TEST_F(MessageLoopTest, StopEndsTheLoopWhileTrafficGoesOn) {
    ASSERT_TRUE(PostMessageW(m_window, kTraffic, 0, 0));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kStop, 0, 0));
    vantu::host::RunMessageLoop(kStop, g_stopAsked);
    // Only what was queued before the stop.
    EXPECT_EQ(g_dispatched, 1);
}

TEST_F(MessageLoopTest, AStopAskedForEndsTheLoopBeforeTheMessagesQueuedAheadOfIt) {
    for (int i = 0; i < kQueuedMessages; ++i) {
        ASSERT_TRUE(PostMessageW(m_window, kQueued, 0, 0));
    }
    vantu::host::RunMessageLoop(kStop, g_stopAsked);
    EXPECT_EQ(g_dispatched, kStopAskedAt);
}

TEST_F(MessageLoopTest, QuitEndsTheLoop) {
    PostQuitMessage(0);
    vantu::host::RunMessageLoop(kStop, g_stopAsked);
    EXPECT_EQ(g_dispatched, 0);
}

}  // namespace
