// Records what the library reports dropped while it lives, for tests that
// check each drop is told with its reason.
//
// Threading: made and destroyed by the test's thread; the library reports on
// whichever thread drops, and the test's thread reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "peer_process.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::ipc::transport_test {

struct SeenDrop {
    TrafficEvent::Kind kind;
    DropReason reason;
    TrafficEvent::Unit unit;
    std::string peer;
    std::int32_t requestId;
    bool isResponse;
    std::uint64_t length;
};

inline std::ostream& operator<<(std::ostream& out, const SeenDrop& drop) {
    return out << (drop.kind == TrafficEvent::Kind::kRefused ? "in " : "out ") << DropReasonText(drop.reason)
               << " unit " << static_cast<int>(drop.unit) << " peer '" << drop.peer << "' id " << drop.requestId
               << (drop.isResponse ? " response" : "") << " length " << drop.length;
}

class DropRecorder {
public:
    DropRecorder() { SetTrafficObserver(&DropRecorder::Observe, this, TrafficInterest::kDropsOnly); }
    ~DropRecorder() { SetTrafficObserver(nullptr, nullptr); }
    DropRecorder(const DropRecorder&) = delete;
    DropRecorder& operator=(const DropRecorder&) = delete;

    // What was reported so far, taken out of the record.
    std::vector<SeenDrop> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(seen_, {});
    }
    // Waits until count drops for the reason were reported, up to the bound;
    // those reported so far, whatever their reason.
    std::vector<SeenDrop> TakeOnce(DropReason reason, std::size_t count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        (void)reported_.wait_for(lock, std::chrono::milliseconds(kGenerousMs), [&] {
            std::size_t found = 0;
            for (const SeenDrop& drop : seen_) {
                found += drop.reason == reason;
            }
            return found >= count;
        });
        return std::exchange(seen_, {});
    }

private:
    static void Observe(const TrafficEvent& event, void* context) noexcept {
        auto* self = static_cast<DropRecorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->seen_.push_back({event.kind, event.reason, event.unit, std::string(event.peer), event.requestId,
                               event.isResponse, event.length});
        self->reported_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable reported_;
    std::vector<SeenDrop> seen_;
};

// How many of the drops are for the reason.
inline std::size_t CountOf(const std::vector<SeenDrop>& drops, DropReason reason) {
    std::size_t count = 0;
    for (const SeenDrop& drop : drops) {
        count += drop.reason == reason;
    }
    return count;
}

}  // namespace vantu::ipc::transport_test
