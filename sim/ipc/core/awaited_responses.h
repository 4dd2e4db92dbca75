// The requests a channel sent and has not had answered, by identifier and
// target, so that only the endpoint a request went to can answer it, once.
// The oldest are forgotten beyond kMaxAwaitedResponses: a notification is
// sent as a request too, and nobody answers it.
//
// Threading: owned by a channel's transport. Await runs on any sending
// thread, Take on the thread leading the channel's wait; one lock guards both.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "host/ipc.h"
#include "sim/base/thread_annotations.h"

namespace vantu::ipc {

class AwaitedResponses {
public:
    void Await(std::int32_t requestId, std::string_view target) noexcept;
    // True, once, when the request went to this peer.
    [[nodiscard]] bool Take(std::int32_t requestId, std::string_view peer) noexcept;

private:
    struct Target {
        char name[kSenderNameCapacity] = {};
    };

    base::Mutex mutex_;
    std::unordered_map<std::int32_t, Target> targets_ VANTU_GUARDED_BY(mutex_);
    std::deque<std::int32_t> order_ VANTU_GUARDED_BY(mutex_);  // oldest first; may name requests already taken
};

}  // namespace vantu::ipc
