// Threads and thread handles on POSIX threads.
//
// Threading: every thread gets a small id on its first call of
// GetCurrentThreadId (a thread made by _beginthreadex gets it from its creator,
// before it runs). Threads are detached: a handle refers to a shared record
// that the thread marks ended under the record's mutex, so any number of
// threads may wait on it, and the handle stays valid until CloseHandle.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/posix/internal.h"
#include "platform/posix/test_controls.h"
#include "platform/posix/thread.h"

namespace {

struct ThreadRecord {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    DWORD exitCode = STILL_ACTIVE;
};

struct StartArguments {
    unsigned (*procedure)(void*);
    void* argument;
    DWORD id;
    std::shared_ptr<ThreadRecord> record;
};

struct State {
    std::atomic<DWORD> nextThreadId{1};
    // Threads made by _beginthreadex that have not yet ended, and the exit
    // code of the one that ended last.
    std::atomic<std::size_t> running{0};
    std::atomic<DWORD> lastExitCode{0};
    // Waits on a thread handle that found the thread running, since the
    // last reset.
    std::atomic<std::size_t> blockedWaits{0};

    std::mutex handleMutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<ThreadRecord>> handles;
    // Handles are never reused, so a closed handle stays invalid.
    std::uintptr_t nextHandle = 0x1000;

    // Test controls.
    std::mutex controlMutex;
    std::condition_variable gateOpened;
    bool gateHeld = false;
    unsigned passBeginThread = 0;
    unsigned failBeginThread = 0;
};

// Never destroyed: detached threads may still end while the process exits.
State& GetState() {
    static State* state = new State;
    return *state;
}

// The calling thread's id; 0 until it is given one. Ending the thread ends its
// message queue and windows.
struct ThreadIdentity {
    DWORD id = 0;
    bool ended = false;
    ~ThreadIdentity() { End(); }
    void End() {
        if (id != 0 && !ended) {
            ended = true;
            vantu::win32_internal::ThreadEnded(id);
        }
    }
};
thread_local ThreadIdentity t_identity;

DWORD NewThreadId() {
    DWORD id = GetState().nextThreadId.fetch_add(1);
    // The id 0 means "no thread"; should the counter ever wrap, skip it.
    if (id == 0) {
        id = GetState().nextThreadId.fetch_add(1);
    }
    return id;
}

std::shared_ptr<ThreadRecord> FindRecord(HANDLE handle) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.handleMutex);
    auto found = state.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == state.handles.end() ? nullptr : found->second;
}

void WaitAtGate() {
    State& state = GetState();
    std::unique_lock<std::mutex> lock(state.controlMutex);
    state.gateOpened.wait(lock, [&] { return !state.gateHeld; });
}

void* ThreadMain(void* raw) {
    std::unique_ptr<StartArguments> start(static_cast<StartArguments*>(raw));
    t_identity.id = start->id;
    WaitAtGate();
    const unsigned exitCode = start->procedure(start->argument);
    // The thread's windows and queue go before a waiter can see it ended.
    t_identity.End();
    GetState().lastExitCode.store(exitCode);
    GetState().running.fetch_sub(1);
    {
        std::lock_guard<std::mutex> lock(start->record->mutex);
        start->record->exitCode = exitCode;
        start->record->done = true;
    }
    start->record->ended.notify_all();
    return nullptr;
}

}  // namespace

namespace vantu::win32_internal {

void ResetThreadControls() {
    State& state = GetState();
    {
        std::lock_guard<std::mutex> lock(state.controlMutex);
        state.gateHeld = false;
        state.passBeginThread = 0;
        state.failBeginThread = 0;
    }
    state.blockedWaits.store(0);
    state.gateOpened.notify_all();
}

}  // namespace vantu::win32_internal

namespace vantu::win32_test {

void FailNextBeginThreadEx(unsigned count) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.controlMutex);
    state.passBeginThread = 0;
    state.failBeginThread = count;
}

void FailBeginThreadExAfter(unsigned successes, unsigned count) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.controlMutex);
    state.passBeginThread = successes;
    state.failBeginThread = count;
}

void HoldThreadStart() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.controlMutex);
    state.gateHeld = true;
}

std::size_t RunningThreadCount() { return GetState().running.load(); }

DWORD LastThreadExitCode() { return GetState().lastExitCode.load(); }

std::size_t BlockedThreadWaitCount() { return GetState().blockedWaits.load(); }

void ReleaseThreadStart() {
    State& state = GetState();
    {
        std::lock_guard<std::mutex> lock(state.controlMutex);
        state.gateHeld = false;
    }
    state.gateOpened.notify_all();
}

}  // namespace vantu::win32_test

extern "C" {

std::uintptr_t _beginthreadex(void* /*security*/, unsigned stackSize, unsigned (*startAddress)(void*),
                              void* argument, unsigned initFlags, unsigned* threadId) {
    State& state = GetState();
    {
        std::lock_guard<std::mutex> lock(state.controlMutex);
        if (state.passBeginThread > 0) {
            --state.passBeginThread;
        } else if (state.failBeginThread > 0) {
            --state.failBeginThread;
            return 0;
        }
    }
    // Suspended creation and the other flags are not supported.
    if (startAddress == nullptr || initFlags != 0) {
        return 0;
    }

    auto record = std::make_shared<ThreadRecord>();
    const DWORD id = NewThreadId();
    auto start = std::make_unique<StartArguments>(StartArguments{startAddress, argument, id, record});
    // The queue exists, and the id is known, before the thread runs.
    vantu::win32_internal::ThreadStarted(id);
    if (threadId != nullptr) {
        *threadId = id;
    }

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        vantu::win32_internal::ThreadEnded(id);
        return 0;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    bool ok = true;
    if (stackSize != 0) {
        const std::size_t size = std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN);
        ok = pthread_attr_setstacksize(&attributes, size) == 0;
    }
    pthread_t thread;
    state.running.fetch_add(1);
    ok = ok && pthread_create(&thread, &attributes, ThreadMain, start.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (!ok) {
        state.running.fetch_sub(1);
        vantu::win32_internal::ThreadEnded(id);
        return 0;
    }
    // The thread owns its start arguments now.
    (void)start.release();

    std::lock_guard<std::mutex> lock(state.handleMutex);
    const std::uintptr_t handle = state.nextHandle;
    state.nextHandle += 4;
    state.handles.emplace(handle, std::move(record));
    return handle;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const std::shared_ptr<ThreadRecord> record = FindRecord(handle);
    if (!record) {
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> lock(record->mutex);
    if (!record->done && milliseconds != 0) {
        GetState().blockedWaits.fetch_add(1);
    }
    if (milliseconds == INFINITE) {
        record->ended.wait(lock, [&] { return record->done; });
        return WAIT_OBJECT_0;
    }
    const bool done =
        record->ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return record->done; });
    return done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    const std::shared_ptr<ThreadRecord> record = FindRecord(thread);
    if (!record || exitCode == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(record->mutex);
    *exitCode = record->exitCode;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    // A running thread keeps running: it holds its own reference to the record.
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.handleMutex);
    return state.handles.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0 ? TRUE : FALSE;
}

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetCurrentThreadId() {
    if (t_identity.id == 0) {
        t_identity.id = NewThreadId();
        vantu::win32_internal::ThreadStarted(t_identity.id);
    }
    return t_identity.id;
}

void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // extern "C"
