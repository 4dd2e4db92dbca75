#include "sim/ipc/core/awaited_responses.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sim/ipc/ipc_limits.h"

namespace vantu::ipc {

void AwaitedResponses::Await(std::int32_t requestId, std::string_view target) noexcept {
    Target entry;
    std::memcpy(entry.name, target.data(), std::min(target.size(), sizeof(entry.name) - 1));
    base::MutexLock lock(mutex_);
    try {
        targets_[requestId] = entry;
        order_.push_back(requestId);
    } catch (const std::bad_alloc&) {
        return;  // its response will be dropped, as for a request forgotten
    }
    // Identifiers are unique within the process, so the oldest in order_ is
    // the oldest request; one already taken is simply gone from targets_.
    while (targets_.size() > kMaxAwaitedResponses || order_.size() > 2 * kMaxAwaitedResponses) {
        targets_.erase(order_.front());
        order_.pop_front();
    }
}

bool AwaitedResponses::Take(std::int32_t requestId, std::string_view peer) noexcept {
    base::MutexLock lock(mutex_);
    const auto it = targets_.find(requestId);
    if (it == targets_.end() || std::string_view(it->second.name) != peer) {
        return false;
    }
    targets_.erase(it);
    return true;
}

}  // namespace vantu::ipc
