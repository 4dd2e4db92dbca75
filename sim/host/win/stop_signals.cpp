// Ctrl-C, Ctrl-Break and the closing of the console window, which Windows
// reports to a console control handler on a thread it starts for the event.
#include "sim/host/stop_signals.h"

#include <windows.h>

#include <mutex>

namespace vantu::host {

struct StopSignals::Watch {
    // The handler has no context, so it finds the watch through current.
    static BOOL WINAPI OnConsoleControl(DWORD event);
    // Guards current and everything in it: the handler's thread and the main
    // thread both reach them.
    static std::mutex mutex;
    static Watch* current;

    std::function<void()> onStop;
    bool running = false;
    bool stopped = false;
    bool pending = false;
};

std::mutex StopSignals::Watch::mutex;
StopSignals::Watch* StopSignals::Watch::current = nullptr;

BOOL WINAPI StopSignals::Watch::OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (current != nullptr && current->running) {
            current->onStop();
        } else if (current != nullptr && !current->stopped) {
            current->pending = true;
        }
    }
    if (event == CTRL_CLOSE_EVENT) {
        // Windows ends the process as soon as the handler returns from a
        // close; waiting here lets the main thread shut the plug-in down and
        // exit first.
        Sleep(INFINITE);
    }
    return TRUE;
}

HostResult<std::unique_ptr<StopSignals>> StopSignals::Install() {
    std::unique_ptr<StopSignals> signals(new StopSignals(std::make_unique<Watch>()));
    {
        std::lock_guard<std::mutex> lock(Watch::mutex);
        Watch::current = signals->m_watch.get();
    }
    if (!SetConsoleCtrlHandler(Watch::OnConsoleControl, TRUE)) {
        std::lock_guard<std::mutex> lock(Watch::mutex);
        Watch::current = nullptr;
        return HostError{HostFault::kSignals,
                         "cannot install the console control handler (error " + std::to_string(GetLastError()) + ")"};
    }
    return signals;
}

StopSignals::StopSignals(std::unique_ptr<Watch> watch) noexcept : m_watch(std::move(watch)) {}

StopSignals::~StopSignals() {
    // Only the main thread sets current, so it may read it unlocked.
    if (Watch::current == m_watch.get()) {
        SetConsoleCtrlHandler(Watch::OnConsoleControl, FALSE);
        std::lock_guard<std::mutex> lock(Watch::mutex);
        Watch::current = nullptr;
    }
}

void StopSignals::Start(std::function<void()> onStop) {
    std::lock_guard<std::mutex> lock(Watch::mutex);
    m_watch->onStop = std::move(onStop);
    m_watch->running = true;
    if (m_watch->pending) {
        m_watch->pending = false;
        m_watch->onStop();
    }
}

void StopSignals::Stop() noexcept {
    std::lock_guard<std::mutex> lock(Watch::mutex);
    m_watch->running = false;
    m_watch->stopped = true;
}

}  // namespace vantu::host
