// Test-only controls of the POSIX Win32 backend: debug output capture, call
// counters, failure injection and a gate for thread start. Never included by
// the plug-in; tests that use it reset it with ResetTestControls.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/posix/types.h"
#include "platform/posix/window.h"

// Exported only by the build of the library that tests link; the shipped
// build keeps them hidden, and its linker drops them.
#ifdef VANTU_TEST_CONTROLS
#  define VANTU_WIN32_TEST_API VANTU_WIN32_API
#else
#  define VANTU_WIN32_TEST_API
#endif

namespace vantu::win32_test {

// Debug output: while a capture is active, each OutputDebugStringA call adds
// one line (its exact bytes) to the capture instead of going to stderr.
VANTU_WIN32_TEST_API void StartDebugCapture();
// Returns the lines captured so far and empties the capture; it stays active.
VANTU_WIN32_TEST_API std::vector<std::string> TakeDebugCapture();
// Ends the capture and drops what it still holds.
VANTU_WIN32_TEST_API void StopDebugCapture();

// Calls made since the last reset, whether they succeeded or not.
struct CallCounts {
    std::size_t registerClass = 0;
    std::size_t unregisterClass = 0;
    std::size_t createWindow = 0;
    std::size_t destroyWindow = 0;
};
VANTU_WIN32_TEST_API CallCounts GetCallCounts();
// The registration of a class as RegisterClassExW took it, as GetClassInfoExW
// gives it on Windows (the names left null); false when there is none.
VANTU_WIN32_TEST_API bool GetRegisteredClass(LPCWSTR className, HINSTANCE instance, WNDCLASSEXW* registration);
// Windows of the process that exist now.
VANTU_WIN32_TEST_API std::size_t LiveWindowCount();
// Threads made by _beginthreadex whose procedure has not returned yet; a
// thread that a wait on its handle saw end is no longer counted.
VANTU_WIN32_TEST_API std::size_t RunningThreadCount();
// The exit code of the thread made by _beginthreadex that ended last.
VANTU_WIN32_TEST_API DWORD LastThreadExitCode();
// Calls of WaitForSingleObject with a timeout that found their thread still
// running, counted as they begin to wait: a test can see that a join has
// begun while the thread it waits for is held.
VANTU_WIN32_TEST_API std::size_t BlockedThreadWaitCount();
// Messages posted to the window and not yet taken by its thread (0 for an
// invalid window).
VANTU_WIN32_TEST_API std::size_t QueuedMessageCount(HWND window);

// The next count calls of the function fail as they would on Windows.
VANTU_WIN32_TEST_API void FailNextBeginThreadEx(unsigned count);
// The next `successes` calls of _beginthreadex go through, the `count` after
// them fail: a test can fail a later thread of several made in one call.
VANTU_WIN32_TEST_API void FailBeginThreadExAfter(unsigned successes, unsigned count);
VANTU_WIN32_TEST_API void FailNextRegisterClass(unsigned count);
VANTU_WIN32_TEST_API void FailNextCreateWindow(unsigned count);
// PostMessageW only; PostThreadMessageW still posts.
VANTU_WIN32_TEST_API void FailNextPostMessage(unsigned count);

// While held, threads created by _beginthreadex wait before entering their
// procedure (their id is already given out). Release lets every held thread go.
VANTU_WIN32_TEST_API void HoldThreadStart();
VANTU_WIN32_TEST_API void ReleaseThreadStart();

// Counters to zero, no injected failures, capture stopped, gate released. The
// window table and the class registry are left as they are.
VANTU_WIN32_TEST_API void ResetTestControls();

}  // namespace vantu::win32_test
