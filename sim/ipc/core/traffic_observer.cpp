#include "sim/ipc/traffic_observer.h"

#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <shared_mutex>

namespace vantu::ipc {
namespace {

using Kind = TrafficEvent::Kind;

constexpr unsigned Bit(Kind kind) noexcept { return 1u << static_cast<unsigned>(kind); }

constexpr unsigned kDrops = Bit(Kind::kRefused) | Bit(Kind::kNotSent);
constexpr unsigned kEverything =
    Bit(Kind::kReceived) | Bit(Kind::kSent) | Bit(Kind::kDisconnect) | kDrops;

struct Installed {
    // The kinds the observer asked for, so that a process without one, or
    // one that wants only drops, skips the lock on every packet. Written
    // under the exclusive lock, read by any thread.
    std::atomic<unsigned> wanted{0};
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

const char* DropReasonText(DropReason reason) noexcept {
    const auto code = static_cast<std::size_t>(reason);
    return code < std::size(kDropReasons) ? kDropReasons[code].text : "";
}

void SetTrafficObserver(TrafficObserver observer, void* context, TrafficInterest interest) noexcept {
    Installed& state = State();
    std::unique_lock<std::shared_mutex> lock(state.mutex);
    state.observer = observer;
    state.context = context;
    const unsigned wanted = interest == TrafficInterest::kEverything ? kEverything : kDrops;
    state.wanted.store(observer != nullptr ? wanted : 0, std::memory_order_release);
}

void ReportTraffic(const TrafficEvent& event) noexcept {
    Installed& state = State();
    if ((state.wanted.load(std::memory_order_acquire) & Bit(event.kind)) == 0) {
        return;
    }
    std::shared_lock<std::shared_mutex> lock(state.mutex);
    if (state.observer != nullptr) {
        state.observer(event, state.context);
    }
}

void ReportDrop(Kind kind, std::uint32_t channelType, std::string_view peer, std::int32_t requestId,
                bool isResponse, std::uint64_t length, DropReason reason, TrafficEvent::Unit unit) noexcept {
    ReportTraffic({kind, channelType, peer, requestId, isResponse, {}, length, reason, unit});
}

}  // namespace vantu::ipc
