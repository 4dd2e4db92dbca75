// The IPC library's one traffic observer in the host program.
#pragma once

#include "sim/host/refused_send_watch.h"
#include "sim/host/traffic_trace.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::host {

// While it lives, hands each event to the refused-send watch and, with
// --trace, to the trace. Without a trace it asks for drops only, so the rest
// of the traffic costs nothing. Both must outlive it; on destruction no call
// into them is still running.
//
// Threading: the main thread makes and destroys it; OnTraffic runs on any.
class TrafficWatch {
public:
    TrafficWatch(RefusedSendWatch& refusedSends, TrafficTrace* trace);
    ~TrafficWatch();
    TrafficWatch(const TrafficWatch&) = delete;
    TrafficWatch& operator=(const TrafficWatch&) = delete;

private:
    static void OnTraffic(const vantu::ipc::TrafficEvent& event, void* context) noexcept;

    RefusedSendWatch& m_refusedSends;
    TrafficTrace* const m_trace;
};

}  // namespace vantu::host
