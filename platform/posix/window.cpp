// Window classes, message-only windows and per-thread message queues.
//
// Threading: one mutex guards the whole table (classes, windows, queues), so a
// post from any thread and the owner's GetMessageW see one consistent state.
// Each thread's queue has its own futex word; only the owner thread waits on
// it. Window procedures are always called with the mutex released, so
// a procedure may post, create or destroy windows.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/posix/internal.h"
#include "platform/posix/test_controls.h"
#include "platform/posix/thread.h"
#include "platform/posix/window.h"

namespace {

// A class name given as MAKEINTATOM: a pointer whose value is below 0x10000.
bool IsAtomName(LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) < 0x10000u; }

// Class names compare without regard to ASCII case, as on Windows.
std::u16string FoldedName(LPCWSTR name) {
    std::u16string folded;
    for (const WCHAR* c = name; *c != 0; ++c) {
        folded.push_back(*c >= u'A' && *c <= u'Z' ? static_cast<WCHAR>(*c - u'A' + u'a') : *c);
    }
    return folded;
}

struct ClassKey {
    std::u16string name;
    HINSTANCE instance;
    bool operator<(const ClassKey& other) const {
        return name != other.name ? name < other.name : std::less<HINSTANCE>()(instance, other.instance);
    }
};

struct WindowClass {
    ATOM atom;
    WNDPROC procedure;
    // The registration as it was made, without its class name.
    WNDCLASSEXW registration;
    std::size_t windows = 0;
};

using ClassMap = std::map<ClassKey, WindowClass>;

struct Window {
    WNDPROC procedure;
    DWORD owner;
    LONG_PTR userData = 0;
    ClassMap::iterator windowClass;
};

// A futex word rather than a condition variable: a condition variable's wait
// takes its mutex back marked contended, so every message would cost the
// owner a needless wake call when it unlocks.
struct Queue {
    std::deque<MSG> messages;
    // Counts posts, under the mutex; the owner sleeps on it.
    std::atomic<std::uint32_t> posts{0};
    // Under the mutex: the owner is asleep on posts, or about to be.
    bool ownerWaits = false;
};

// Called with the mutex let go: an owner woken while the poster still held
// it would find the mutex taken and sleep again on that.
void WakeOwner(Queue* queue) {
    if (queue != nullptr) {
        (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&queue->posts), FUTEX_WAKE_PRIVATE, 1, nullptr,
                        nullptr, 0);
    }
}

// Sleeps until a post after `seen`, or a spurious wake; the caller has let
// the mutex go and checks again under it.
void SleepPast(Queue& queue, std::uint32_t seen) {
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&queue.posts), FUTEX_WAIT_PRIVATE, seen, nullptr,
                    nullptr, 0);
}

struct State {
    std::mutex mutex;
    ClassMap classes;
    std::unordered_map<std::uintptr_t, Window> windows;
    // Shared, so that a poster can wake the owner once it has let the mutex go
    // even when the owner's end removes the queue meanwhile.
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    // Handles are never reused, so a stale handle stays invalid.
    std::uintptr_t nextWindow = 0x10000;
    ATOM nextAtom = 0xC000;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Test controls, guarded by the mutex as well.
    vantu::win32_test::CallCounts counts;
    unsigned failRegisterClass = 0;
    unsigned failCreateWindow = 0;
    unsigned failPostMessage = 0;
};

// Never destroyed: threads may still post while the process exits.
State& GetState() {
    static State* state = new State;
    return *state;
}

// A fixed token for the executable's module.
HMODULE ExecutableModule() { return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000)); }

Window* FindWindow(State& state, HWND window) {
    auto found = state.windows.find(reinterpret_cast<std::uintptr_t>(window));
    return found == state.windows.end() ? nullptr : &found->second;
}

ClassMap::iterator FindClass(State& state, LPCWSTR name, HINSTANCE instance) {
    if (name == nullptr) {
        return state.classes.end();
    }
    if (IsAtomName(name)) {
        const auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
        return std::find_if(state.classes.begin(), state.classes.end(), [&](const ClassMap::value_type& entry) {
            return entry.second.atom == atom && entry.first.instance == instance;
        });
    }
    return state.classes.find(ClassKey{FoldedName(name), instance});
}

ATOM NextAtom(State& state) {
    for (;;) {
        const ATOM atom = state.nextAtom;
        state.nextAtom = state.nextAtom == 0xFFFF ? 0xC000 : static_cast<ATOM>(state.nextAtom + 1);
        const bool used = std::any_of(state.classes.begin(), state.classes.end(),
                                      [&](const ClassMap::value_type& entry) { return entry.second.atom == atom; });
        if (!used) {
            return atom;
        }
    }
}

const std::shared_ptr<Queue>& QueueOf(State& state, DWORD threadId) {
    auto& queue = state.queues[threadId];
    if (!queue) {
        queue = std::make_shared<Queue>();
    }
    return queue;
}

DWORD MessageTime(const State& state) {
    const auto elapsed = std::chrono::steady_clock::now() - state.start;
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The caller holds the mutex; returns the queue to wake once it lets the
// mutex go, or null when its owner does not sleep on it.
std::shared_ptr<Queue> Enqueue(State& state, const std::shared_ptr<Queue>& queue, HWND window, UINT message,
                               WPARAM wParam, LPARAM lParam) {
    queue->messages.push_back(MSG{window, message, wParam, lParam, MessageTime(state), POINT{0, 0}});
    queue->posts.fetch_add(1, std::memory_order_relaxed);
    return queue->ownerWaits ? queue : nullptr;
}

// Removes the window and everything still queued for it. The caller holds the mutex.
void RemoveWindow(State& state, std::uintptr_t key) {
    auto found = state.windows.find(key);
    if (found == state.windows.end()) {
        return;
    }
    const HWND window = reinterpret_cast<HWND>(key);
    auto queue = state.queues.find(found->second.owner);
    if (queue != state.queues.end()) {
        auto& messages = queue->second->messages;
        messages.erase(std::remove_if(messages.begin(), messages.end(),
                                      [&](const MSG& message) { return message.hwnd == window; }),
                       messages.end());
    }
    --found->second.windowClass->second.windows;
    state.windows.erase(found);
}

void ReportWrongThread(const char* function, HWND window, DWORD caller, DWORD owner) {
    std::fprintf(stderr, "vantuwin32: %s(%p) called on thread %u, but the window belongs to thread %u\n", function,
                 static_cast<void*>(window), static_cast<unsigned>(caller), static_cast<unsigned>(owner));
}

bool Matches(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
    // A window filter takes that window's messages only; (HWND)-1 takes those
    // posted to the thread itself.
    if (window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
        if (message.hwnd != nullptr) {
            return false;
        }
    } else if (window != nullptr && message.hwnd != window) {
        return false;
    }
    // WM_QUIT passes every range filter, as on Windows.
    if ((filterMin == 0 && filterMax == 0) || message.message == WM_QUIT) {
        return true;
    }
    return message.message >= filterMin && message.message <= filterMax;
}

std::deque<MSG>::iterator FindMatch(Queue& queue, HWND window, UINT filterMin, UINT filterMax) {
    return std::find_if(queue.messages.begin(), queue.messages.end(),
                        [&](const MSG& message) { return Matches(message, window, filterMin, filterMax); });
}

bool ValidFilter(State& state, HWND window) {
    return window == nullptr || window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) ||
           FindWindow(state, window) != nullptr;
}

}  // namespace

namespace vantu::win32_internal {

void ThreadStarted(DWORD threadId) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    QueueOf(state, threadId);
}

void ThreadEnded(DWORD threadId) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A thread's windows end with it, as on Windows.
    for (auto it = state.windows.begin(); it != state.windows.end();) {
        const auto key = it->first;
        const bool owned = it->second.owner == threadId;
        ++it;
        if (owned) {
            RemoveWindow(state, key);
        }
    }
    state.queues.erase(threadId);
}

void ResetWindowControls() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.counts = vantu::win32_test::CallCounts{};
    state.failRegisterClass = 0;
    state.failCreateWindow = 0;
    state.failPostMessage = 0;
}

}  // namespace vantu::win32_internal

namespace vantu::win32_test {

CallCounts GetCallCounts() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.counts;
}

std::size_t LiveWindowCount() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.windows.size();
}

std::size_t QueuedMessageCount(HWND window) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    const Window* found = FindWindow(state, window);
    if (found == nullptr) {
        return 0;
    }
    auto queue = state.queues.find(found->owner);
    if (queue == state.queues.end()) {
        return 0;
    }
    const auto& messages = queue->second->messages;
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                  [&](const MSG& message) { return message.hwnd == window; }));
}

bool GetRegisteredClass(LPCWSTR className, HINSTANCE instance, WNDCLASSEXW* registration) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto found = FindClass(state, className, instance);
    if (found == state.classes.end() || registration == nullptr) {
        return false;
    }
    *registration = found->second.registration;
    return true;
}

void FailNextRegisterClass(unsigned count) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.failRegisterClass = count;
}

void FailNextCreateWindow(unsigned count) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.failCreateWindow = count;
}

void FailNextPostMessage(unsigned count) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.failPostMessage = count;
}

}  // namespace vantu::win32_test

extern "C" {

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counts.registerClass;
    if (state.failRegisterClass > 0) {
        --state.failRegisterClass;
        return 0;
    }
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) ||
        windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
        IsAtomName(windowClass->lpszClassName) || windowClass->lpszClassName[0] == 0) {
        return 0;
    }
    ClassKey key{FoldedName(windowClass->lpszClassName), windowClass->hInstance};
    if (state.classes.count(key) != 0) {
        return 0;
    }
    const ATOM atom = NextAtom(state);
    WNDCLASSEXW registration = *windowClass;
    registration.lpszClassName = nullptr;
    registration.lpszMenuName = nullptr;
    state.classes.emplace(std::move(key), WindowClass{atom, windowClass->lpfnWndProc, registration});
    return atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counts.unregisterClass;
    auto found = FindClass(state, className, instance);
    if (found == state.classes.end() || found->second.windows != 0) {
        return FALSE;
    }
    state.classes.erase(found);
    return TRUE;
}

HWND WINAPI CreateWindowExW(DWORD /*exStyle*/, LPCWSTR className, LPCWSTR /*windowName*/, DWORD /*style*/,
                            int /*x*/, int /*y*/, int /*width*/, int /*height*/, HWND parent, HMENU /*menu*/,
                            HINSTANCE instance, LPVOID /*param*/) {
    const DWORD owner = GetCurrentThreadId();
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counts.createWindow;
    if (state.failCreateWindow > 0) {
        --state.failCreateWindow;
        return nullptr;
    }
    // Only message-only and top-level windows exist here.
    if (parent != nullptr && parent != HWND_MESSAGE) {
        return nullptr;
    }
    auto windowClass = FindClass(state, className, instance);
    if (windowClass == state.classes.end()) {
        return nullptr;
    }
    const std::uintptr_t key = state.nextWindow;
    state.nextWindow += 4;
    state.windows.emplace(key, Window{windowClass->second.procedure, owner, 0, windowClass});
    ++windowClass->second.windows;
    QueueOf(state, owner);
    return reinterpret_cast<HWND>(key);
}

BOOL WINAPI DestroyWindow(HWND window) {
    const DWORD caller = GetCurrentThreadId();
    State& state = GetState();
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        ++state.counts.destroyWindow;
        const Window* found = FindWindow(state, window);
        if (found == nullptr) {
            return FALSE;
        }
        if (found->owner != caller) {
            ReportWrongThread("DestroyWindow", window, caller, found->owner);
            return FALSE;
        }
        procedure = found->procedure;
    }
    // As on Windows, the procedure hears of the destruction while the window
    // still exists, so what it reads from the window then is what it meets.
    (void)procedure(window, WM_DESTROY, 0, 0);
    (void)procedure(window, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(state.mutex);
    RemoveWindow(state, reinterpret_cast<std::uintptr_t>(window));
    return TRUE;
}

BOOL WINAPI IsWindow(HWND window) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return FindWindow(state, window) != nullptr ? TRUE : FALSE;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Window* found = FindWindow(state, window);
    if (found == nullptr || index != GWLP_USERDATA) {
        return 0;
    }
    return std::exchange(found->userData, value);
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    const Window* found = FindWindow(state, window);
    if (found == nullptr || index != GWLP_USERDATA) {
        return 0;
    }
    return found->userData;
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, DWORD* processId) {
    DWORD owner = 0;
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        const Window* found = FindWindow(state, window);
        if (found == nullptr) {
            return 0;
        }
        owner = found->owner;
    }
    if (processId != nullptr) {
        *processId = GetCurrentProcessId();
    }
    return owner;
}

BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null window posts to the calling thread, as on Windows.
    const DWORD self = window == nullptr ? GetCurrentThreadId() : 0;
    State& state = GetState();
    std::shared_ptr<Queue> sleeping;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.failPostMessage > 0) {
            --state.failPostMessage;  // as Windows refuses a post to a full queue
            return FALSE;
        }
        DWORD owner = self;
        if (window != nullptr) {
            const Window* found = FindWindow(state, window);
            if (found == nullptr) {
                return FALSE;
            }
            owner = found->owner;
        }
        auto queue = state.queues.find(owner);
        if (queue == state.queues.end()) {
            return FALSE;
        }
        sleeping = Enqueue(state, queue->second, window, message, wParam, lParam);
    }
    WakeOwner(sleeping.get());
    return TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    State& state = GetState();
    std::shared_ptr<Queue> sleeping;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto queue = state.queues.find(threadId);
        if (threadId == 0 || queue == state.queues.end()) {
            return FALSE;
        }
        sleeping = Enqueue(state, queue->second, nullptr, message, wParam, lParam);
    }
    WakeOwner(sleeping.get());
    return TRUE;
}

LRESULT WINAPI DefWindowProcW(HWND /*window*/, UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return 0; }

BOOL WINAPI GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    if (message == nullptr) {
        return -1;
    }
    const DWORD self = GetCurrentThreadId();
    State& state = GetState();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!ValidFilter(state, window)) {
        return -1;
    }
    // The calling thread's own queue outlives this wait: only its own end removes it.
    Queue& queue = *QueueOf(state, self);
    auto match = queue.messages.end();
    // The filter window may be destroyed meanwhile; then nothing more can match.
    while (ValidFilter(state, window) &&
           (match = FindMatch(queue, window, filterMin, filterMax)) == queue.messages.end()) {
        // Read under the mutex, so a post made once it is let go changes the
        // word and the sleep returns at once.
        const std::uint32_t seen = queue.posts.load(std::memory_order_relaxed);
        queue.ownerWaits = true;
        lock.unlock();
        SleepPast(queue, seen);
        lock.lock();
        queue.ownerWaits = false;
    }
    if (match == queue.messages.end() || !ValidFilter(state, window)) {
        return -1;
    }
    *message = *match;
    queue.messages.erase(match);
    return message->message == WM_QUIT ? 0 : TRUE;
}

BOOL WINAPI PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (message == nullptr) {
        return FALSE;
    }
    const DWORD self = GetCurrentThreadId();
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!ValidFilter(state, window)) {
        return FALSE;
    }
    Queue& queue = *QueueOf(state, self);
    auto match = FindMatch(queue, window, filterMin, filterMax);
    if (match == queue.messages.end()) {
        return FALSE;
    }
    *message = *match;
    if ((removeFlags & PM_REMOVE) != 0) {
        queue.messages.erase(match);
    }
    return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* /*message*/) { return FALSE; }

LRESULT WINAPI DispatchMessageW(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) {
        return 0;
    }
    const DWORD caller = GetCurrentThreadId();
    WNDPROC procedure = nullptr;
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        const Window* found = FindWindow(state, message->hwnd);
        if (found == nullptr) {
            return 0;
        }
        if (found->owner != caller) {
            ReportWrongThread("DispatchMessageW", message->hwnd, caller, found->owner);
            return 0;
        }
        procedure = found->procedure;
    }
    return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

void WINAPI PostQuitMessage(int exitCode) {
    const DWORD self = GetCurrentThreadId();
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The owner is the caller, so nobody sleeps on the queue.
    (void)Enqueue(state, QueueOf(state, self), nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName) { return moduleName == nullptr ? ExecutableModule() : nullptr; }

}  // extern "C"
