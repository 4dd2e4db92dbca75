#include "sim/host/traffic_watch.h"

namespace vantu::host {

TrafficWatch::TrafficWatch(RefusedSendWatch& refusedSends, TrafficTrace* trace)
    : m_refusedSends(refusedSends), m_trace(trace) {
    vantu::ipc::SetTrafficObserver(&TrafficWatch::OnTraffic, this,
                                   trace != nullptr ? vantu::ipc::TrafficInterest::kEverything
                                                    : vantu::ipc::TrafficInterest::kDropsOnly);
}

TrafficWatch::~TrafficWatch() { vantu::ipc::SetTrafficObserver(nullptr, nullptr); }

void TrafficWatch::OnTraffic(const vantu::ipc::TrafficEvent& event, void* context) noexcept {
    auto* watch = static_cast<TrafficWatch*>(context);
    watch->m_refusedSends.Observe(event);
    if (watch->m_trace != nullptr) {
        watch->m_trace->Observe(event);
    }
}

}  // namespace vantu::host
