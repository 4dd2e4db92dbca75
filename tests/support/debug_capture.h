// Debug output as Windows emits it, caught inside the test program.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace vantu::test {

// While it lives, every OutputDebugStringA call of the process is recorded
// exactly as Windows raises it: DBG_PRINTEXCEPTION_C carries the length with
// the terminating NUL and the text's address. Each recorded line holds that
// many bytes, the NUL included, so a test compares the very bytes and length
// a debugger would be given. The exception then goes on as if nobody had
// looked, so the call behaves as without the capture.
//
// Threading: constructed and destroyed on the test's thread; the handler runs
// on whichever thread writes debug output, so the lines are guarded by a
// lock. A vectored handler belongs to one process, so tests running in
// parallel processes do not see each other's lines. One capture at a time.
class DebugCapture {
public:
    DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    ~DebugCapture();

    [[nodiscard]] bool installed() const noexcept { return m_handler != nullptr; }
    // The lines recorded so far, oldest first; the capture is emptied.
    [[nodiscard]] std::vector<std::string> Take();

private:
    static LONG CALLBACK OnException(EXCEPTION_POINTERS* exception);

    void* m_handler = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace vantu::test
