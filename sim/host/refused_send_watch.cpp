/*
 * Picks out of the IPC traffic the sends refused for their size and logs them. Each event yields a
 * cause, by which the log limits repeats, and a full line naming the peer and the length.
 */
#include "sim/host/refused_send_watch.h"

#include <string>

#include "sim/ipc/ipc_limits.h"

namespace vantu::host {

void RefusedSendWatch::Observe(const vantu::ipc::TrafficEvent& event) noexcept {
    if (event.kind != vantu::ipc::TrafficEvent::Kind::kNotSent || event.reason != vantu::ipc::DropReason::kTooLarge) {
        return;
    }
    const std::string what = event.isResponse ? "reply" : event.channelType == kNotifyChannelType
                                                              ? "notification"
                                                              : "message";
    // Holds neither peer nor length, so refused replies of different sizes to two apps share one
    // cause and count against the same limit.
    const std::string cause = what + " over the payload limit of " + std::to_string(vantu::ipc::kMaxPayloadBytes) +
                              " bytes";
    try {
        m_log.Write(cause, "a " + what + " to " + std::string(event.peer) + " was not sent: its " +
                               std::to_string(event.length) + " bytes are over the payload limit of " +
                               std::to_string(vantu::ipc::kMaxPayloadBytes) + " bytes");
    } catch (...) {
        // Out of memory: the line is lost, the host goes on.
    }
}

}  // namespace vantu::host
