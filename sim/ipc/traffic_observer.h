// An extension of the IPC library for the host program: a function that sees
// the traffic of this process's channels, so the host can write a trace. The
// plug-in never includes this header; apps have no use for it.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/ipc.h"

namespace vantuipc {

struct TrafficEvent {
    enum class Kind {
        kReceived,    // a packet from a peer was queued on a channel
        kRefused,     // a packet from a peer arrived and was not queued (the channel closed or its queue full)
        kSent,        // a send or response was taken
        kNotSent,     // a send or response to a valid name was not taken (no such peer, or it does not read)
        kDisconnect,  // a peer that talked to a channel went away
    };
    Kind kind;
    std::uint32_t channelType;
    // The sender of a packet, the target of a send, or the peer that went away.
    std::string_view peer;
    // A new message's identifier, or for a response the identifier it answers;
    // 0 for a disconnect.
    std::int32_t requestId;
    bool isResponse;
    // The message's bytes; empty for a disconnect.
    std::string_view payload;
};

// Called for every event, on the thread where it happens, at times with a
// channel's lock held: it must be quick, must not block, and must not call the
// IPC library. The views are valid only during the call.
using TrafficObserver = void (*)(const TrafficEvent& event, void* context) noexcept;

// Installs the observer, or removes it with null. On return no call to the
// previous observer is still running, so its context may go. Any thread, but
// never from inside an observer.
VANTU_IPC_API void SetTrafficObserver(TrafficObserver observer, void* context) noexcept;

// The library's side: hands an event to the installed observer, if any.
void ReportTraffic(const TrafficEvent& event) noexcept;

}  // namespace vantuipc
