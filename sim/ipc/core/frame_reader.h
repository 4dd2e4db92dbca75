// The receive side of one connection, whatever carries its bytes: who the
// peer is, and the packet being assembled from its frames. The transport
// splits its input into frames; this checks the hello, sets the sender name
// from it and builds each packet, so no payload can claim a sender. A
// response is handed on only when it answers a request this channel sent to
// that very peer; any other is read and dropped, so no peer can pass an
// answer off as a request or answer for another. It reports what its
// connection drops: a refused frame, or what a dropped connection loses.
//
// Threading: owned by a connection. Only the thread leading the channel's
// wait calls the non-const methods, but NoteDisplaced and Touch. The peer's
// name is set once, by that thread when the hello arrives, and published
// through an atomic flag that senders on any thread read before they look at
// the name and process. The time of the last traffic is an atomic that any
// thread touches and the channel reads under its lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/ipc.h"
#include "sim/ipc/core/awaited_responses.h"
#include "sim/ipc/core/channel_io.h"
#include "sim/ipc/core/endpoint.h"
#include "sim/ipc/core/packet.h"
#include "sim/ipc/frame.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::ipc {

// How a connection stands after the leader read it.
enum class ReadResult {
    kOpen,
    // The peer hung up, a read failed or a frame was malformed: the
    // connection is dropped and the peer reported gone.
    kClosed,
};

// What the leader reads a channel's connections against.
struct ReadContext {
    ChannelSink& sink;
    const Endpoint& endpoint;
    std::uint32_t channelType;
    AwaitedResponses& awaited;
};

class FrameReader {
public:
    using Clock = std::chrono::steady_clock;

    // A connection a peer made: the peer names itself in its hello, and
    // connectingProcess is the process at the other end as the system
    // reports it, or kNoProcess when it cannot tell.
    explicit FrameReader(ProcessId connectingProcess) noexcept;
    // A connection this side made to the named endpoint, held by the process;
    // it takes no hello.
    FrameReader(std::string_view peer, ProcessId process) noexcept;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    [[nodiscard]] bool named() const noexcept { return named_.load(std::memory_order_acquire); }
    // Valid once named() is true.
    [[nodiscard]] std::string_view peer() const noexcept { return std::string_view(peer_, peerLength_); }
    // The process at the other end; kNoProcess when the system did not say.
    [[nodiscard]] ProcessId process() const noexcept { return process_; }
    // Tells this connection's process's packets apart in the channel's queue
    // and its budget: one source for all connections of a process.
    [[nodiscard]] std::uint64_t source() const noexcept { return source_; }
    // When a connection a peer made must have said hello.
    [[nodiscard]] Clock::time_point helloDeadline() const noexcept { return helloDeadline_; }
    // When a message last went either way; the connection's making counts
    // as one. Any thread.
    [[nodiscard]] Clock::time_point lastActive() const noexcept {
        return Clock::time_point(Clock::duration(lastActive_.load(std::memory_order_relaxed)));
    }
    void Touch() noexcept { lastActive_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    // Why the peer ended a connection this side made, if it said.
    [[nodiscard]] Refusal refusal() const noexcept { return refusal_; }

    // Takes the name of a hello. False unless it is the first, the name is
    // valid and the very process that connected took it last; a refused
    // hello is reported dropped, and the connection must end.
    [[nodiscard]] bool TakeHello(std::string_view name, const ReadContext& context) noexcept;

    // The peer ends a connection this side made with a refusal, which is
    // kept for the disconnect record. A refusal on a connection the peer
    // made is refused as malformed. Either way the connection ends.
    void TakeRefusal(const FrameHeader& header, const ReadContext& context) noexcept;

    // The connection ends for a frame whose header does not decode: reports
    // it dropped, as too large when it announces a message past the payload
    // limit. size is how many bytes of the header came.
    void RefuseHeader(const std::uint8_t* head, std::size_t size, const ReadContext& context) noexcept;
    // The connection ends for the frame the header announces: reports it
    // dropped for the reason.
    void Refuse(const FrameHeader& header, DropReason reason, const ReadContext& context) noexcept;

    enum class Begin {
        kStarted,  // the payload follows, into a packet or dropped
        kWaiting,  // no room for so large a message yet: read it after a Wake
        kRefused,  // before the hello, or out of memory: the connection ends
    };
    // Starts the packet a message or response header announces.
    [[nodiscard]] Begin BeginPacket(const FrameHeader& header, const ReadContext& context) noexcept;

    // Payload bytes are due: into a packet, or dropped.
    [[nodiscard]] bool inBody() const noexcept { return packet_ != nullptr || skipping_ > 0; }
    // A packet is being read, or a complete one waits for room in the sink.
    [[nodiscard]] bool hasPacket() const noexcept { return packet_ != nullptr; }
    [[nodiscard]] bool complete() const noexcept { return packet_ != nullptr && filled_ == packet_->payloadLength; }
    // Where the rest of the payload goes and how much of it is missing, for
    // a transport that reads straight into the packet; valid with hasPacket().
    [[nodiscard]] std::uint8_t* tail() noexcept { return MutablePayload(packet_.get()) + filled_; }
    [[nodiscard]] std::uint32_t missing() const noexcept { return packet_->payloadLength - filled_; }
    // Counts bytes read into tail(); at most missing().
    void Filled(std::uint32_t count) noexcept { filled_ += count; }
    // Takes what of the bytes belongs to the payload (copied into the packet
    // or dropped) and returns how many.
    [[nodiscard]] std::size_t Append(const std::uint8_t* bytes, std::size_t count) noexcept;
    // Hands the complete packet to the sink; false when the sink refused it,
    // which keeps it for a later try.
    [[nodiscard]] bool Offer(ChannelSink& sink) noexcept;
    // True when a large message took room and has not all come by its time.
    [[nodiscard]] bool Overdue(Clock::time_point now) const noexcept {
        return reserved_ > 0 && !complete() && now >= arrivalDeadline_;
    }
    // The time Overdue turns true, with a reserved message still coming.
    [[nodiscard]] bool ArrivalDeadline(Clock::time_point* deadline) const noexcept;
    // For a connection being dropped: gives back the room a message took,
    // and reports what the connection loses, unless a refusal already did:
    // the message being read or waiting for room, or the connection itself
    // when it never said hello in time.
    void Abandon(const ReadContext& context) noexcept;
    // The peer has hung up: from now on at most kMaxMessagesAfterHangUp more
    // of its messages are handed to the sink.
    void NoteHangUp() noexcept;
    // A peer that hung up has had its last messages: the rest is not read.
    [[nodiscard]] bool lastWordsSpent() const noexcept { return hungUp_ && lastWords_ == 0; }
    // Reports what such a peer left unread, one drop of its bytes; the
    // connection then ends.
    void LeaveUnread(std::uint64_t bytes, const ReadContext& context) noexcept;
    // Another connection's arrival displaced this one: it is reported
    // dropped here, with its peer's name once it has one, and not again.
    // Any thread, under the channel's lock.
    void NoteDisplaced(std::uint32_t channelType) noexcept;
    // Whether a message with this identifier came on this connection lately,
    // so that its response goes back the same way. Any thread; a request
    // handed to the channel before the caller fetched it is always seen.
    [[nodiscard]] bool Carried(std::int32_t requestId) const noexcept;

private:
    // Reports a drop that ends the connection, once.
    void ReportEnd(const ReadContext& context, DropReason reason, TrafficEvent::Unit unit, std::string_view peer,
                   std::int32_t requestId, bool isResponse, std::uint64_t length) noexcept;

    const ProcessId connectingProcess_;
    const std::uint64_t source_;
    const Clock::time_point helloDeadline_;
    std::atomic<bool> named_{false};
    std::atomic<Clock::rep> lastActive_;
    Refusal refusal_ = Refusal::kNone;
    char peer_[kSenderNameCapacity] = {};
    std::size_t peerLength_ = 0;
    ProcessId process_ = kNoProcess;

    PacketPtr packet_;          // the message being read, or a complete one the sink refused
    std::uint32_t filled_ = 0;  // payload bytes of packet_ read so far
    std::uint32_t skipping_ = 0;  // payload bytes of a dropped response still to come
    std::uint32_t reserved_ = 0;  // room packet_ took in the sink's budget
    Clock::time_point arrivalDeadline_{};
    bool hungUp_ = false;
    std::uint32_t lastWords_ = 0;  // messages still handed on once hung up
    // A drop that ended this connection was reported already.
    std::atomic<bool> endReported_{false};
    // The identifiers of the last messages handed to the channel, 0 where
    // none came yet: twice what the channel queues of one peer, so those
    // queued and those being answered are all still here. Written by the
    // leader, read by senders.
    static constexpr std::size_t kRecentRequests = 2 * std::size_t{kMaxQueuedPacketsPerPeer};
    std::array<std::atomic<std::int32_t>, kRecentRequests> recentRequests_{};
    std::size_t nextRecent_ = 0;  // leader only
};

}  // namespace vantu::ipc
