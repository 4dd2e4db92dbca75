#include "sim/ipc/send_refusal.h"

#include <mutex>

namespace vantuipc {
namespace {

struct Installed {
    std::mutex mutex;
    RefusedSendObserver observer = nullptr;
    void* context = nullptr;
};

Installed& State() noexcept {
    // Never destroyed: a thread may still send while the process exits.
    static Installed* const state = new Installed();
    return *state;
}

}  // namespace

void SetRefusedSendObserver(RefusedSendObserver observer, void* context) noexcept {
    Installed& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.observer = observer;
    state.context = context;
}

void ReportRefusedSend(const RefusedSend& refused) noexcept {
    Installed& state = State();
    // Refusals are rare, and the lock keeps the observer's context alive
    // until the call returns.
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.observer != nullptr) {
        state.observer(refused, state.context);
    }
}

}  // namespace vantuipc
