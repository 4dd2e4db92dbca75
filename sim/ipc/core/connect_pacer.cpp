/*
 * Gives each process an allowance of connects that refills with time. Admit finds the process's
 * entry, has Refilled work out what it holds now, and spends one connect. No timer runs: an entry
 * changes only when a connect is admitted or its place is given away.
 */
#include "sim/ipc/core/connect_pacer.h"

#include <algorithm>
#include <new>

#include "sim/ipc/ipc_limits.h"

namespace vantu::ipc {

double ConnectPacer::Refilled(const Allowance& allowance, Clock::time_point now) noexcept {
    // A time earlier than the last count adds nothing.
    const double seconds = std::chrono::duration<double>(now - allowance.at).count();
    return std::min(static_cast<double>(kConnectBurstPerProcess),
                    allowance.connects + std::max(0.0, seconds) * kConnectsPerProcessPerSecond);
}

bool ConnectPacer::Admit(ProcessId process, Clock::time_point now) noexcept {
    if (process == kNoProcess) {
        return true;
    }
    const auto found = std::find_if(allowances_.begin(), allowances_.end(),
                                    [process](const Allowance& a) { return a.process == process; });
    if (found != allowances_.end()) {
        const double connects = Refilled(*found, now);
        // A refusal leaves the entry as it was, so retries do not delay the refill. With 1.5 left,
        // one connect passes and leaves 0.5; another at the same instant is refused.
        if (connects < 1.0) {
            return false;
        }
        *found = {process, connects - 1.0, now};
        return true;
    }
    const Allowance fresh{process, kConnectBurstPerProcess - 1.0, now};
    if (allowances_.size() >= kMaxPacedProcesses) {
        // The one with the most room left loses the least by starting anew.
        *std::max_element(allowances_.begin(), allowances_.end(),
                          [now](const Allowance& a, const Allowance& b) { return Refilled(a, now) < Refilled(b, now); }) =
            fresh;
        return true;
    }
    try {
        allowances_.push_back(fresh);
    } catch (const std::bad_alloc&) {
        // Unremembered, it is let through: the other bounds still hold.
    }
    return true;
}

}  // namespace vantu::ipc
