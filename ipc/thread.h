#pragma once

#include <atomic>
#include <cstdint>

#include "ipc/scoped_thread_handle.h"
#include "platform/win32.h"

// One operating-system thread that runs Run() once. Started at most once;
// always created running, so Join never has to resume it.
//
// Threading: the owner's thread constructs it and calls Start, RequestStop,
// Join and the destructor; Run runs on the new thread. m_stopRequested is
// written by the owner and read by the thread; m_running is written only by
// the thread and may be read by anyone.
class CThread {
public:
    CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Neither stops nor joins: the owner does both first.
    virtual ~CThread() = default;

    [[nodiscard]] bool Start();
    void RequestStop() { m_stopRequested.store(true); }
    [[nodiscard]] bool IsStopRequested() const { return m_stopRequested.load(); }
    [[nodiscard]] bool IsRunning() const { return m_running.load(); }
    [[nodiscard]] bool IsStarted() const { return m_started; }
    [[nodiscard]] bool IsSuspended() const { return m_suspended; }
    // The wait's result, or 0 at once when no thread was started.
    std::uint32_t Join();

protected:
    virtual std::uint32_t Run() = 0;

private:
    static unsigned WINAPI ThreadProc(void* argument);

    bool m_startSuspended = true;
    std::atomic<bool> m_running{false};
    bool m_started = false;
    std::atomic<bool> m_stopRequested{false};
    bool m_suspended = true;
    ScopedThreadHandle m_thread;
    unsigned m_threadId = 0;
};
