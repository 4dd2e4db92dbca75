/*
 * Exercises window classes, windows and message queues through the Win32 calls. A test registers a
 * class, creates message-only windows, posts to them and pumps the queue; the recording procedure
 * then notes the thread and wParam of each test message in the fixture's Seen object. A window
 * belongs to the thread that created it, so several tests use a second thread either as owner or
 * as outsider. The class registry, call counters and injected failures are process-wide, and the
 * fixture restores them after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/test_controls.h"
#include "platform/win32.h"

namespace {

namespace wt = vantu::win32_test;

// Lies in the range above WM_USER that is left to applications, so it does not collide with system
// messages.
constexpr UINT kTestMessage = WM_USER + 1;

// What the test window procedure saw, shared with the test's thread.
struct Seen {
    // Guards calls while a UI thread may be dispatching. Tests read calls without it once that
    // thread has been joined, or when they dispatched on their own thread.
    std::mutex mutex;
    std::vector<std::pair<DWORD, WPARAM>> calls;  // thread id, wParam
};
// A window procedure has no parameter for test context, so it finds the running test's record
// here. Null outside a test, when nothing is recorded.
Seen* g_seen = nullptr;

// Records only kTestMessage, so messages sent on creation or destruction do not disturb the
// counts. Each message still goes on to the default procedure.
LRESULT RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTestMessage && g_seen != nullptr) {
        std::lock_guard<std::mutex> lock(g_seen->mutex);
        g_seen->calls.emplace_back(GetCurrentThreadId(), wParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Gives DispatchMessageW a result the test can choose through lParam.
LRESULT ReturnsLParam(HWND, UINT, WPARAM, LPARAM lParam) { return lParam; }

WNDCLASSEXW MakeClass(LPCWSTR name, WNDPROC procedure = RecordingProcedure) {
    WNDCLASSEXW windowClass{};
    // Registration refuses a structure whose cbSize is not its exact size.
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.cbWndExtra = 4;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = name;
    return windowClass;
}

// Creates a message-only window owned by the calling thread, or returns null if the class is
// unknown. The instance must match the one MakeClass sets, since classes are looked up per
// instance.
HWND MakeWindow(LPCWSTR className) {
    return CreateWindowExW(0, className, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
}

// A thread that owns one window and pumps its messages until WM_QUIT.
class UiThread {
public:
    // The window is created on the new thread so that this thread owns it. The constructor blocks
    // on the future until the handle and id arrive, so both accessors are usable as soon as it
    // returns. The handle is null if creation failed, which the test has to check.
    explicit UiThread(LPCWSTR className) {
        std::promise<std::pair<HWND, DWORD>> ready;
        auto started = ready.get_future();
        thread_ = std::thread([&ready, className] {
            ready.set_value({MakeWindow(className), GetCurrentThreadId()});
            MSG message;
            // GetMessageW gives 0 for WM_QUIT and -1 for an error, so comparing with 0 ends the
            // loop on either.
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        });
        std::tie(window_, id_) = started.get();
    }
    ~UiThread() { Quit(); }
    // Ends the loop and joins. The quit message follows what was posted earlier, so those messages
    // are dispatched first. After the join the thread is no longer joinable, which makes the
    // destructor's second call do nothing.
    void Quit() {
        if (thread_.joinable()) {
            EXPECT_TRUE(PostThreadMessageW(id_, WM_QUIT, 0, 0));
            thread_.join();
        }
    }
    HWND window() const { return window_; }
    DWORD id() const { return id_; }

private:
    std::thread thread_;
    HWND window_ = nullptr;
    DWORD id_ = 0;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        wt::ResetTestControls();
        // Points the procedure at this test's record before a window can exist.
        g_seen = &seen_;
    }
    void TearDown() override {
        // Leave the process-wide registry as it was, so the tests can repeat.
        for (const auto& entry : registered_) {
            (void)UnregisterClassW(entry.first.c_str(), entry.second);  // Some tests unregister themselves.
        }
        // Cleared before seen_ is destroyed with the fixture, so the pointer does not dangle.
        g_seen = nullptr;
        wt::ResetTestControls();
    }
    // Registers a class and notes its name and instance for TearDown; a refused class is not
    // noted. Tests must destroy their windows first, because a class that still has windows cannot
    // be unregistered.
    ATOM Register(const WNDCLASSEXW& windowClass) {
        const ATOM atom = RegisterClassExW(&windowClass);
        if (atom != 0) {
            registered_.emplace_back(windowClass.lpszClassName, windowClass.hInstance);
        }
        return atom;
    }
    Seen seen_;
    std::vector<std::pair<std::u16string, HINSTANCE>> registered_;
};

TEST_F(WindowTest, PostFromAnotherThreadIsDispatchedOnOwnerThread) {
    auto windowClass = MakeClass(u"PostFromAnotherThread");
    ASSERT_NE(Register(windowClass), 0);
    UiThread ui(u"PostFromAnotherThread");
    ASSERT_NE(ui.window(), nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(ui.window(), nullptr), ui.id());

    std::thread poster([&] { EXPECT_TRUE(PostMessageW(ui.window(), kTestMessage, 7, 0)); });
    poster.join();
    // Joining the UI thread makes sure the posted message has been handled, and lets calls be read
    // without the lock.
    ui.Quit();

    ASSERT_EQ(seen_.calls.size(), 1u);
    EXPECT_EQ(seen_.calls[0].first, ui.id());
    EXPECT_NE(seen_.calls[0].first, GetCurrentThreadId());
    EXPECT_EQ(seen_.calls[0].second, 7u);
}

TEST_F(WindowTest, PostedMessagesAreDispatchedInOrder) {
    auto windowClass = MakeClass(u"FifoOrder");
    ASSERT_NE(Register(windowClass), 0);
    HWND window = MakeWindow(u"FifoOrder");
    ASSERT_NE(window, nullptr);
    std::thread poster([&] {
        for (WPARAM i = 0; i < 100; ++i) {
            EXPECT_TRUE(PostMessageW(window, kTestMessage, i, 0));
        }
    });
    poster.join();
    // The poster does not own the window and this thread has not pumped yet, so the 100 messages
    // are still queued.
    EXPECT_EQ(wt::QueuedMessageCount(window), 100u);
    MSG message;
    // The null window filter accepts messages for any window of this thread, and the loop ends
    // when the queue is empty, without blocking.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
    ASSERT_EQ(seen_.calls.size(), 100u);
    for (WPARAM i = 0; i < 100; ++i) {
        EXPECT_EQ(seen_.calls[i].second, i);
        EXPECT_EQ(seen_.calls[i].first, GetCurrentThreadId());
    }
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowTest, DestroyWindowDropsQueuedMessagesAndLaterPostsFail) {
    auto windowClass = MakeClass(u"DestroyDrops");
    ASSERT_NE(Register(windowClass), 0);
    HWND window = MakeWindow(u"DestroyDrops");
    HWND other = MakeWindow(u"DestroyDrops");
    // Posts to the two windows are interleaved: destroying the first must drop 1 and 3 from the
    // shared queue and keep 2.
    ASSERT_TRUE(PostMessageW(window, kTestMessage, 1, 0));
    ASSERT_TRUE(PostMessageW(other, kTestMessage, 2, 0));
    ASSERT_TRUE(PostMessageW(window, kTestMessage, 3, 0));

    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(wt::QueuedMessageCount(window), 0u);
    EXPECT_FALSE(PostMessageW(window, kTestMessage, 4, 0));
    EXPECT_FALSE(DestroyWindow(window));

    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
    ASSERT_EQ(seen_.calls.size(), 1u);
    EXPECT_EQ(seen_.calls[0].second, 2u);
    EXPECT_TRUE(DestroyWindow(other));
}

TEST_F(WindowTest, DestroyWindowFromAnotherThreadFails) {
    auto windowClass = MakeClass(u"DestroyElsewhere");
    ASSERT_NE(Register(windowClass), 0);
    HWND window = MakeWindow(u"DestroyElsewhere");
    ASSERT_NE(window, nullptr);
    // Starts as TRUE, so the FALSE checked below must have come from the call.
    BOOL destroyed = TRUE;
    std::thread other([&] { destroyed = DestroyWindow(window); });
    other.join();
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowTest, DispatchFromAnotherThreadCallsNoProcedure) {
    auto windowClass = MakeClass(u"DispatchElsewhere");
    ASSERT_NE(Register(windowClass), 0);
    HWND window = MakeWindow(u"DispatchElsewhere");
    // Filled in by hand, because another thread cannot fetch this window's messages from its own
    // queue.
    MSG message{window, kTestMessage, 1, 0, 0, {0, 0}};
    std::thread other([&] { EXPECT_EQ(DispatchMessageW(&message), 0); });
    other.join();
    EXPECT_TRUE(seen_.calls.empty());
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowTest, UserDataRoundTripsPointerSizedValue) {
    auto windowClass = MakeClass(u"UserData");
    ASSERT_NE(Register(windowClass), 0);
    HWND window = MakeWindow(u"UserData");
    // Needs 45 bits, so storage of 32 bits would show: it would return 0x56789ABC.
    const LONG_PTR value = sizeof(LONG_PTR) == 8 ? static_cast<LONG_PTR>(0x123456789ABCull) : 0x12345678;
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 0);
    // The setter returns the previous value, here the initial 0; the next set returns value.
    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, value), 0);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), value);
    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 0), value);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 0);
    EXPECT_TRUE(DestroyWindow(window));
    // A destroyed or null window also reads as 0, so the result alone does not tell it from unset
    // data.
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 0);
    EXPECT_EQ(GetWindowLongPtrW(nullptr, GWLP_USERDATA), 0);
}

TEST_F(WindowTest, ClassRegisteredTwiceForOneInstanceFails) {
    auto windowClass = MakeClass(u"RegisteredTwice");
    EXPECT_NE(Register(windowClass), 0);
    EXPECT_EQ(Register(windowClass), 0);
    // Class names compare without regard to case.
    auto upper = MakeClass(u"REGISTEREDTWICE");
    EXPECT_EQ(Register(upper), 0);
    // Another instance may hold a class of the same name.
    windowClass.hInstance = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x1234000));
    EXPECT_NE(Register(windowClass), 0);
    // Refused calls count too: two succeeded and two failed.
    EXPECT_EQ(wt::GetCallCounts().registerClass, 4u);
}

TEST_F(WindowTest, ClassWithWrongSizeIsRefused) {
    auto windowClass = MakeClass(u"WrongSize");
    // Four bytes short is enough for a refusal. The same class then registers, so the refusal left
    // nothing behind.
    windowClass.cbSize = sizeof(windowClass) - 4;
    EXPECT_EQ(Register(windowClass), 0);
    windowClass.cbSize = sizeof(windowClass);
    EXPECT_NE(Register(windowClass), 0);
}

TEST_F(WindowTest, UnregisterWhileWindowsExistFails) {
    auto windowClass = MakeClass(u"UnregisterBusy");
    ASSERT_NE(Register(windowClass), 0);
    HWND window = MakeWindow(u"UnregisterBusy");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(UnregisterClassW(u"UnregisterBusy", GetModuleHandleW(nullptr)));
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassW(u"UnregisterBusy", GetModuleHandleW(nullptr)));
    EXPECT_FALSE(UnregisterClassW(u"UnregisterBusy", GetModuleHandleW(nullptr)));
    EXPECT_EQ(MakeWindow(u"UnregisterBusy"), nullptr);
    // Counts the refused call on the busy class, the successful one and the repeat. It is checked
    // here because TearDown unregisters again and then resets the counters.
    EXPECT_EQ(wt::GetCallCounts().unregisterClass, 3u);
}

TEST_F(WindowTest, WindowOfUnknownClassOrParentIsNotCreated) {
    EXPECT_EQ(MakeWindow(u"NeverRegistered"), nullptr);
    auto windowClass = MakeClass(u"ParentChecked");
    ASSERT_NE(Register(windowClass), 0);
    HWND window = MakeWindow(u"ParentChecked");
    ASSERT_NE(window, nullptr);
    // A real window is refused as parent, although the same call with HWND_MESSAGE succeeded
    // above.
    EXPECT_EQ(CreateWindowExW(0, u"ParentChecked", nullptr, 0, 0, 0, 0, 0, window, nullptr,
                              GetModuleHandleW(nullptr), nullptr),
              nullptr);
    // The class belongs to its instance.
    EXPECT_EQ(CreateWindowExW(0, u"ParentChecked", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowTest, GetMessageReturnsZeroOnQuit) {
    // Queues the quit for this thread; its exit code, 5, arrives in wParam.
    PostQuitMessage(5);
    MSG message;
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), 0);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 5u);
    // A null MSG pointer gives -1 at once, although the queue is now empty and a valid call would
    // block.
    EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
}

TEST_F(WindowTest, GetMessageBlocksUntilAMessageArrives) {
    const DWORD self = GetCurrentThreadId();
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        // The delay gives the main thread time to start waiting on an empty queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the post, so the receiver must find it true once GetMessageW returns.
        posted = true;
        EXPECT_TRUE(PostThreadMessageW(self, kTestMessage, 9, 0));
    });
    MSG message;
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_TRUE(posted);
    EXPECT_EQ(message.hwnd, nullptr);
    EXPECT_EQ(message.message, kTestMessage);
    EXPECT_EQ(message.wParam, 9u);
    // A thread message has no window procedure to call.
    EXPECT_EQ(DispatchMessageW(&message), 0);
    poster.join();
    EXPECT_TRUE(seen_.calls.empty());
}

TEST_F(WindowTest, PeekMessageDoesNotBlockAndCanLeaveTheMessage) {
    MSG message;
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kTestMessage, 1, 2));
    // PM_NOREMOVE leaves the message queued, so the next call finds it again and the one after
    // that finds nothing.
    EXPECT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.lParam, 2);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, PostThreadMessageToUnknownThreadFails) {
    EXPECT_FALSE(PostThreadMessageW(0, kTestMessage, 0, 0));
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0u, kTestMessage, 0, 0));
}

TEST_F(WindowTest, DispatchReturnsTheProcedureResult) {
    auto windowClass = MakeClass(u"DispatchResult", ReturnsLParam);
    ASSERT_NE(Register(windowClass), 0);
    HWND window = MakeWindow(u"DispatchResult");
    ASSERT_TRUE(PostMessageW(window, kTestMessage, 0, 42));
    MSG message;
    // Here the window filter is used, so just this window's messages are considered.
    ASSERT_TRUE(PeekMessageW(&message, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.hwnd, window);
    EXPECT_EQ(DispatchMessageW(&message), 42);
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowTest, ModuleHandleOfTheExecutableOnly) {
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
    EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr));
    EXPECT_EQ(GetModuleHandleW(u"other.dll"), nullptr);
}

TEST_F(WindowTest, WindowReportsItsThreadAndProcess) {
    auto windowClass = MakeClass(u"ThreadProcess");
    ASSERT_NE(Register(windowClass), 0);
    HWND window = MakeWindow(u"ThreadProcess");
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(window, &process), GetCurrentThreadId());
    EXPECT_EQ(process, GetCurrentProcessId());
    EXPECT_TRUE(DestroyWindow(window));
    // A destroyed window has no owner to report, and the result is 0.
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), 0u);
}

TEST_F(WindowTest, CountersAndLiveWindows) {
    auto windowClass = MakeClass(u"Counted");
    ASSERT_NE(Register(windowClass), 0);
    // Live windows are measured against this baseline, so the test does not depend on the count
    // starting at 0.
    const std::size_t before = wt::LiveWindowCount();
    HWND first = MakeWindow(u"Counted");
    HWND second = MakeWindow(u"Counted");
    EXPECT_EQ(wt::LiveWindowCount(), before + 2);
    EXPECT_TRUE(DestroyWindow(first));
    EXPECT_EQ(wt::LiveWindowCount(), before + 1);
    EXPECT_TRUE(DestroyWindow(second));
    const auto counts = wt::GetCallCounts();
    EXPECT_EQ(counts.registerClass, 1u);
    EXPECT_EQ(counts.createWindow, 2u);
    EXPECT_EQ(counts.destroyWindow, 2u);
    wt::ResetTestControls();
    EXPECT_EQ(wt::GetCallCounts().createWindow, 0u);
}

TEST_F(WindowTest, InjectedFailuresOfRegisterAndCreate) {
    auto windowClass = MakeClass(u"Injected");
    wt::FailNextRegisterClass(1);
    // The injected failure uses up its budget of one and leaves the name free, so the same class
    // registers on the next call.
    EXPECT_EQ(Register(windowClass), 0);
    ASSERT_NE(Register(windowClass), 0);
    wt::FailNextCreateWindow(2);
    EXPECT_EQ(MakeWindow(u"Injected"), nullptr);
    EXPECT_EQ(MakeWindow(u"Injected"), nullptr);
    HWND window = MakeWindow(u"Injected");
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowTest, WindowsEndWithTheirThread) {
    auto windowClass = MakeClass(u"EndsWithThread");
    ASSERT_NE(Register(windowClass), 0);
    HWND window = nullptr;
    std::thread owner([&] { window = MakeWindow(u"EndsWithThread"); });
    owner.join();
    // A handle that is not null shows the window did exist, so its absence below comes from the
    // thread's end.
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessageW(window, kTestMessage, 0, 0));
    // Succeeds only if no window of the class remains, which confirms that the ended thread's
    // window was really removed.
    EXPECT_TRUE(UnregisterClassW(u"EndsWithThread", GetModuleHandleW(nullptr)));
}

}  // namespace
