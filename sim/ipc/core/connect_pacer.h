// How often each process may open a new connection to one channel: a burst
// of kConnectBurstPerProcess, refilled at kConnectsPerProcessPerSecond. A
// process that connects and closes in a loop is refused past it before any
// of its bytes are read, so the churn costs the leader an accept and a close
// each time rather than a connection's memory, a hello check and a
// disconnect the channel's owner must hear of.
//
// Threading: owned by a channel's transport; only the thread leading the
// channel's wait calls it, where it accepts.
#pragma once

#include <chrono>
#include <vector>

#include "sim/ipc/core/endpoint.h"

namespace vantu::ipc {

class ConnectPacer {
public:
    using Clock = std::chrono::steady_clock;

    // Whether the process may open a connection now; counts it when it may.
    // A process the system did not name is let through: the per-channel and
    // hello bounds still hold for it.
    [[nodiscard]] bool Admit(ProcessId process, Clock::time_point now) noexcept;

private:
    struct Allowance {
        ProcessId process;
        double connects;  // what is left of the burst at `at`
        Clock::time_point at;
    };

    // Tops the allowance up for the time since it was last counted.
    static double Refilled(const Allowance& allowance, Clock::time_point now) noexcept;

    std::vector<Allowance> allowances_;  // at most kMaxPacedProcesses
};

}  // namespace vantu::ipc
