/*
 * Runs an object's Run on a new thread, started at most once successfully, and lets the owner wait
 * for its end.
 */
#include "ipc/thread.h"

bool CThread::Start() {
    if (m_started) {
        return false;
    }
    m_startSuspended = false;
    // Drops a stop requested before Start.
    m_stopRequested.store(false);
    const std::uintptr_t handle = _beginthreadex(nullptr, 0, &CThread::ThreadProc, this, 0, &m_threadId);
    if (!ScopedThreadHandle::IsValid(handle)) {
        return false;
    }
    m_thread.reset(handle);
    m_started = true;
    m_suspended = m_startSuspended;
    return true;
}

unsigned WINAPI CThread::ThreadProc(void* argument) {
    CThread* thread = static_cast<CThread*>(argument);
    thread->m_running.store(true);
    std::uint32_t exitCode = 0;
    // A stop requested before the new thread gets here skips Run, leaving exit code 0.
    if (!thread->m_stopRequested.load()) {
        exitCode = thread->Run();
    }
    thread->m_running.store(false);
    return exitCode;
}

std::uint32_t CThread::Join() {
    if (!m_thread.valid() || !m_started) {
        return 0;
    }
    // The handle stays open, so Join can be repeated.
    return WaitForSingleObject(m_thread.as_handle(), INFINITE);
}
