// The transport behind one channel. In-process channels have none. A
// cross-process backend gives each channel its own way in and its own
// connections: on Linux a listening Unix socket and connections the waiting
// thread polls (posix/), on Windows instances of a named pipe whose connects
// and reads finish on one I/O completion port the waiting thread takes
// (win/). Either way the thread that waits on the channel does the I/O
// itself, with no I/O thread in between.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "sim/ipc/core/packet.h"
#include "sim/ipc/frame.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::ipc {

// Where a transport hands what it read. Implemented by Channel; every call
// takes the channel's lock briefly. A source is the process a packet came
// from, whichever of its connections carried it (kLocalSource for packets
// made in this process): packets of one source keep their order, and
// fetches take the sources in turn.
class ChannelSink {
public:
    // False when the queue or the source's share of it is full, or the
    // channel closed; the transport then keeps the packet and reads no more
    // from that source until a Wake. Only a refusal by a closed channel is
    // reported as a drop: the packet kept is offered again.
    [[nodiscard]] virtual bool OfferPacket(PacketPtr& packet, std::uint64_t source) noexcept = 0;
    // Whether a packet of the source would be taken now: the queue has room,
    // or the source has nothing queued (a process always gets one packet in
    // beside a full queue, so a crowd of floods cannot shut it out), and the
    // source's share has room.
    [[nodiscard]] virtual bool HasRoomFor(std::uint64_t source) noexcept = 0;
    // False when the channel is closed or its records are full. refusal:
    // why the peer ended the connection, when it said.
    virtual bool OfferDisconnect(std::string_view peer, Refusal refusal = Refusal::kNone) noexcept = 0;
    // Takes room for a message of more than kSmallMessageBytes before its
    // payload is read; false while the source's or the channel's budget has
    // none, and the transport waits for a Wake. A fetch of the packet gives
    // the room back; a transport that drops a packet it took room for gives
    // it back with ReleaseReceive.
    [[nodiscard]] virtual bool ReserveReceive(std::uint64_t source, std::uint32_t bytes) noexcept = 0;
    virtual void ReleaseReceive(std::uint64_t source, std::uint32_t bytes) noexcept = 0;

protected:
    ~ChannelSink() = default;
};

inline constexpr std::uint64_t kLocalSource = 0;

struct OutgoingMessage {
    std::int32_t requestId = 0;
    bool isResponse = false;
    std::int32_t respondsTo = 0;
    const void* data = nullptr;
    std::uint32_t length = 0;
};

// Threading: Pump runs on the one thread that leads the channel's wait, never
// two at once; Send runs on any thread, also during Pump; Wake and Shutdown on
// any thread. The channel destroys its transport only when no thread uses it.
class ChannelIo {
public:
    virtual ~ChannelIo() = default;

    // Waits for input until the deadline or a Wake and hands every complete
    // message to the sink. Returns after the first round that did anything.
    virtual void Pump(ChannelSink& sink, std::chrono::steady_clock::time_point deadline) noexcept = 0;
    // Makes a running or the next Pump return at once.
    virtual void Wake() noexcept = 0;
    // True when the message was taken for the peer: written to its
    // connection, or queued there to be written when the peer reads; else
    // false with *dropped set to why. Never waits on the peer, except a first
    // send, which waits at most kConnectWaitMs for room in the target's
    // backlog.
    [[nodiscard]] virtual bool Send(std::string_view target, const OutgoingMessage& message,
                                    DropReason* dropped) noexcept = 0;
    // Writes what peers have not taken yet until it is all out or the
    // deadline passes; the only call that waits on peers, for a close or an
    // exit.
    virtual void Linger(std::chrono::steady_clock::time_point deadline) noexcept = 0;
    // Stops accepting and tells every peer that the channel is gone; later
    // sends fail.
    virtual void Shutdown() noexcept = 0;
};

}  // namespace vantu::ipc
