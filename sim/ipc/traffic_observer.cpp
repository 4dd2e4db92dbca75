#include "sim/ipc/traffic_observer.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace vantuipc {
namespace {

struct Installed {
    // Lets a process without an observer skip the lock on every packet.
    // Written under the exclusive lock, read by any thread.
    std::atomic<bool> present{false};
    std::shared_mutex mutex;
    TrafficObserver observer = nullptr;
    void* context = nullptr;
};

Installed& State() noexcept {
    // Never destroyed: a transport thread may still report while the process exits.
    static Installed* const state = new Installed();
    return *state;
}

}  // namespace

void SetTrafficObserver(TrafficObserver observer, void* context) noexcept {
    Installed& state = State();
    std::unique_lock<std::shared_mutex> lock(state.mutex);
    state.observer = observer;
    state.context = context;
    state.present.store(observer != nullptr, std::memory_order_release);
}

void ReportTraffic(const TrafficEvent& event) noexcept {
    Installed& state = State();
    if (!state.present.load(std::memory_order_acquire)) {
        return;
    }
    std::shared_lock<std::shared_mutex> lock(state.mutex);
    if (state.observer != nullptr) {
        state.observer(event, state.context);
    }
}

}  // namespace vantuipc
