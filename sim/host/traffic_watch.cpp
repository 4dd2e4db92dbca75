/*
 * Registers one static callback with the IPC library and passes each event on: first to the
 * sending thread's innermost probe, then, unless it is control traffic, to the refused-send watch,
 * the trace and the monitors' feed. Probes form a stack per thread through t_probe, so the
 * callback finds one without a lock. Refresh registers again only when the amount of traffic
 * wanted has changed.
 */
#include "sim/host/traffic_watch.h"

#include "sim/control/control_message.h"

namespace vantu::host {
namespace {

// The innermost probe of this thread; the library reports a send's drop on
// the thread that sent it.
thread_local TrafficWatch::SendProbe* t_probe = nullptr;

}  // namespace

TrafficWatch::SendProbe::SendProbe(std::uint32_t channelType) noexcept : m_channelType(channelType), m_outer(t_probe) {
    t_probe = this;
}

// Probes must end in reverse order of creation, on the thread that made them, or t_probe would
// point at a dead one.
TrafficWatch::SendProbe::~SendProbe() { t_probe = m_outer; }

TrafficWatch::TrafficWatch(RefusedSendWatch& refusedSends, TrafficTrace* trace, TrafficTrace& monitorFeed,
                           const MonitorHub& monitors)
    : m_refusedSends(refusedSends),
      m_trace(trace),
      m_monitorFeed(monitorFeed),
      m_monitors(monitors),
      m_everything(trace != nullptr) {
    // Comes after every member is set, because events may arrive on other threads from here on.
    vantu::ipc::SetTrafficObserver(&TrafficWatch::OnTraffic, this,
                                   m_everything ? vantu::ipc::TrafficInterest::kEverything
                                                : vantu::ipc::TrafficInterest::kDropsOnly);
}

TrafficWatch::~TrafficWatch() { vantu::ipc::SetTrafficObserver(nullptr, nullptr); }

void TrafficWatch::Refresh() {
    const bool everything = m_trace != nullptr || m_monitors.Any();
    if (everything != m_everything) {
        m_everything = everything;
        vantu::ipc::SetTrafficObserver(&TrafficWatch::OnTraffic, this,
                                       everything ? vantu::ipc::TrafficInterest::kEverything
                                                  : vantu::ipc::TrafficInterest::kDropsOnly);
    }
}

void TrafficWatch::OnTraffic(const vantu::ipc::TrafficEvent& event, void* context) noexcept {
    // Stands before the control channel's early return, so a probe of that channel type still gets
    // its answer. Once m_dropped is set, later drops leave it alone.
    if (SendProbe* probe = t_probe; probe != nullptr && event.kind == vantu::ipc::TrafficEvent::Kind::kNotSent &&
                                    event.channelType == probe->m_channelType && !probe->m_dropped) {
        probe->m_dropped = event.reason;
    }
    if (event.channelType == vantu::control::kControlChannelType) {
        return;
    }
    auto* watch = static_cast<TrafficWatch*>(context);
    watch->m_refusedSends.Observe(event);
    if (watch->m_trace != nullptr) {
        watch->m_trace->Observe(event);
    }
    if (watch->m_monitors.Any()) {
        watch->m_monitorFeed.Observe(event);
    }
}

}  // namespace vantu::host
