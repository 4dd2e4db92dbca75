// An extension of the IPC library for the host program: a function that sees
// the traffic of this process's channels and everything they drop, so the
// host can write a trace and tell of replies refused for their size. The
// plug-in never includes this header; apps have no use for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/ipc.h"

namespace vantu::ipc {

// Why something was dropped. Each is one place in the library, or a few of
// one kind, so the trace says which bound or check it met.
enum class DropReason : std::uint8_t {
    kNone,              // not a drop
    kTooLarge,          // a length over the payload limit
    kQueueFull,         // the channel's queue, or the sender's share of it, is full
    kChannelClosed,     // the channel closed first
    kNoSuchPeer,        // nobody holds the name, or its channel could not be reached
    kPeerCutOff,        // the peer was disconnected for not reading and has not come back
    kPeerNotReading,    // the peer's outbound queue would overflow: it is disconnected now
    kConnectionEnded,   // the connection ended first
    kUnawaitedReply,    // a response to no request this channel sent that peer
    kNoHello,           // a message before the hello, or no hello in time
    kBadHello,          // a second hello, or a name the connecting process does not hold
    kMalformed,         // a frame the format does not allow
    kTooSlow,           // a large message that did not all come in time
    kTooManyConnections,  // past the channel's or the process's cap
    kOutOfMemory,
    kUnsafeNameFile,    // a name's file is a FIFO, device, folder or link, or another user's
    kPeerGone,          // what a peer whose process ended left unread past its last messages
    kConnectingTooOften,  // past the process's rate of new connections
};

// Each reason with the short phrase the trace writes for it, in the order of
// the codes: the one place that names them.
struct DropReasonEntry {
    DropReason reason;
    const char* text;
};
inline constexpr DropReasonEntry kDropReasons[] = {
    {DropReason::kNone, ""},
    {DropReason::kTooLarge, "too large"},
    {DropReason::kQueueFull, "queue full"},
    {DropReason::kChannelClosed, "channel closed"},
    {DropReason::kNoSuchPeer, "no such peer"},
    {DropReason::kPeerCutOff, "peer cut off"},
    {DropReason::kPeerNotReading, "peer not reading"},
    {DropReason::kConnectionEnded, "connection ended"},
    {DropReason::kUnawaitedReply, "unawaited reply"},
    {DropReason::kNoHello, "no hello"},
    {DropReason::kBadHello, "bad hello"},
    {DropReason::kMalformed, "malformed"},
    {DropReason::kTooSlow, "too slow"},
    {DropReason::kTooManyConnections, "too many connections"},
    {DropReason::kOutOfMemory, "out of memory"},
    {DropReason::kUnsafeNameFile, "unsafe name file"},
    {DropReason::kPeerGone, "peer gone"},
    {DropReason::kConnectingTooOften, "connecting too often"},
};

// The table's rows stand at their codes, and the last code has its row.
[[nodiscard]] constexpr bool DropReasonsInCodeOrder() noexcept {
    std::size_t index = 0;
    for (const DropReasonEntry& entry : kDropReasons) {
        if (static_cast<std::size_t>(entry.reason) != index++) {
            return false;
        }
    }
    return index == static_cast<std::size_t>(DropReason::kConnectingTooOften) + 1;
}
static_assert(DropReasonsInCodeOrder(), "kDropReasons has one row per DropReason, in the order of the codes");

// The reason's phrase from kDropReasons, such as "too large"; "" for a code
// the table does not have.
[[nodiscard]] VANTU_IPC_API const char* DropReasonText(DropReason reason) noexcept;

struct TrafficEvent {
    enum class Kind {
        kReceived,    // a packet from a peer was queued on a channel
        kRefused,     // something a peer sent was dropped on its way in
        kSent,        // a send or response was taken
        kNotSent,     // a send or response to a valid name was dropped
        kDisconnect,  // a peer that talked to a channel went away
    };
    // What a refusal dropped; everything else is of a message.
    enum class Unit {
        kMessage,
        kHello,
        kFrame,       // one too malformed to tell what it was
        kConnection,  // closed before any of its frames was read
    };
    Kind kind;
    std::uint32_t channelType;
    // The sender of a packet, the target of a send, or the peer that went
    // away; empty for a connection that never named itself.
    std::string_view peer;
    // A new message's identifier, or for a response the identifier it answers;
    // 0 for a disconnect, and when a drop comes before there is one.
    std::int32_t requestId;
    bool isResponse;
    // The message's bytes; empty for a disconnect, and for a message dropped
    // before its bytes were read (then only length tells its size).
    std::string_view payload;
    // The message's length as its sender gave it.
    std::uint64_t length;
    DropReason reason;  // kNone unless refused or not sent
    Unit unit;
};

// Called for every event it asked for, on the thread where it happens, at
// times with a channel's lock held: it must be quick, must not block, and
// must not call the IPC library. The views are valid only during the call.
using TrafficObserver = void (*)(const TrafficEvent& event, void* context) noexcept;

enum class TrafficInterest {
    kEverything,
    kDropsOnly,  // kRefused and kNotSent: the rest of the traffic costs nothing
};

// Installs the observer, or removes it with null. On return no call to the
// previous observer is still running, so its context may go. Any thread, but
// never from inside an observer.
VANTU_IPC_API void SetTrafficObserver(TrafficObserver observer, void* context,
                                      TrafficInterest interest = TrafficInterest::kEverything) noexcept;

// The library's side: hands an event to the installed observer, if it asked
// for its kind.
void ReportTraffic(const TrafficEvent& event) noexcept;

// A drop that has no packet to show: the fields a transport knows at the
// time, the rest empty.
void ReportDrop(TrafficEvent::Kind kind, std::uint32_t channelType, std::string_view peer, std::int32_t requestId,
                bool isResponse, std::uint64_t length, DropReason reason,
                TrafficEvent::Unit unit = TrafficEvent::Unit::kMessage) noexcept;

}  // namespace vantu::ipc
