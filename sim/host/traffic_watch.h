// The IPC library's one traffic observer in the host program.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/host/monitor_hub.h"
#include "sim/host/refused_send_watch.h"
#include "sim/host/traffic_trace.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::host {

// While it lives, hands each event of the plug-in's channels to the
// refused-send watch, with --trace to the trace, and while monitors are
// attached to the monitors' feed. Unless a trace or a monitor takes the
// traffic it asks for drops only, so the rest of the traffic costs nothing.
// The control channel's own traffic goes to none of them: the monitors'
// lines would feed themselves. All must outlive it; on destruction no call
// into them is still running.
//
// Threading: the main thread makes and destroys it; OnTraffic runs on any
// thread; Refresh on one thread at a time: the control channel's, which
// attaches and detaches monitors, or the main thread once that has ended (a
// monitor cut off by the feed leaves the library asked for everything until
// then, which the feed passes over while none is attached).
class TrafficWatch {
public:
    TrafficWatch(RefusedSendWatch& refusedSends, TrafficTrace* trace, TrafficTrace& monitorFeed,
                 const MonitorHub& monitors);
    ~TrafficWatch();
    TrafficWatch(const TrafficWatch&) = delete;
    TrafficWatch& operator=(const TrafficWatch&) = delete;

    // Asks the library for everything or for drops only, as the trace and
    // the monitors attached now want; after a monitor came or went.
    void Refresh();

    // While it lives, keeps why the library dropped the first message of the
    // channel type that this thread sent, so that a caller of the plug-in's
    // Notify, which answers nothing, learns what became of the notification.
    class SendProbe {
    public:
        explicit SendProbe(std::uint32_t channelType) noexcept;
        ~SendProbe();
        SendProbe(const SendProbe&) = delete;
        SendProbe& operator=(const SendProbe&) = delete;

        // Why it was dropped; nullopt when nothing was reported dropped.
        [[nodiscard]] std::optional<vantu::ipc::DropReason> dropped() const noexcept { return m_dropped; }

    private:
        friend class TrafficWatch;
        const std::uint32_t m_channelType;
        std::optional<vantu::ipc::DropReason> m_dropped;
        SendProbe* const m_outer;
    };

private:
    static void OnTraffic(const vantu::ipc::TrafficEvent& event, void* context) noexcept;

    RefusedSendWatch& m_refusedSends;
    TrafficTrace* const m_trace;
    TrafficTrace& m_monitorFeed;
    const MonitorHub& m_monitors;
    // Whether the library was last asked for everything.
    bool m_everything;
};

}  // namespace vantu::host
