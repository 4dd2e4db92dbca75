// The receive side of one connection, whatever carries its bytes: who the
// peer is, and the packet being assembled from its frames. The transport
// splits its input into frames; this checks the hello, sets the sender name
// from it and builds each packet, so no payload can claim a sender.
//
// Threading: owned by a connection. Only the thread leading the channel's
// wait calls the non-const methods. The peer's name is set once, by that
// thread when the hello arrives, and published through an atomic flag that
// senders on any thread read before they look at the name.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/ipc.h"
#include "sim/ipc/channel_io.h"
#include "sim/ipc/endpoint.h"
#include "sim/ipc/frame.h"
#include "sim/ipc/packet.h"

namespace vantuipc {

// How a connection stands after the leader read it.
enum class ReadResult {
    kOpen,
    // The peer hung up, a read failed or a frame was malformed: the
    // connection is dropped and the peer reported gone.
    kClosed,
    // This side ended the connection, for a peer that did not read: it is
    // dropped, but the peer has not gone away.
    kGivenUp,
};

class FrameReader {
public:
    // A connection a peer made: the peer names itself in its hello, and
    // connectingProcess is the process at the other end as the system
    // reports it, or kNoProcess when it cannot tell.
    explicit FrameReader(ProcessId connectingProcess) noexcept;
    // A connection this side made to the named endpoint; it takes no hello.
    explicit FrameReader(std::string_view peer) noexcept;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    [[nodiscard]] bool named() const noexcept { return named_.load(std::memory_order_acquire); }
    // Valid once named() is true.
    [[nodiscard]] std::string_view peer() const noexcept { return std::string_view(peer_, peerLength_); }

    // Takes the name of a hello. False unless it is the first, the name is
    // valid and the very process that connected took it last.
    [[nodiscard]] bool TakeHello(std::string_view name, const Endpoint& endpoint) noexcept;
    // Starts the packet a message or response header announces. False before
    // the hello, and when memory runs out.
    [[nodiscard]] bool BeginPacket(const FrameHeader& header, std::uint32_t channelType) noexcept;

    // A packet is being read, or a complete one waits for room in the sink.
    [[nodiscard]] bool hasPacket() const noexcept { return packet_ != nullptr; }
    [[nodiscard]] bool complete() const noexcept { return packet_ != nullptr && filled_ == packet_->payloadLength; }
    // Where the rest of the payload goes and how much of it is missing, for
    // a transport that reads straight into the packet.
    [[nodiscard]] std::uint8_t* tail() noexcept { return MutablePayload(packet_.get()) + filled_; }
    [[nodiscard]] std::uint32_t missing() const noexcept { return packet_->payloadLength - filled_; }
    // Counts bytes read into tail(); at most missing().
    void Filled(std::uint32_t count) noexcept { filled_ += count; }
    // Copies what of the bytes belongs to the packet and returns how many.
    [[nodiscard]] std::size_t Append(const std::uint8_t* bytes, std::size_t count) noexcept;
    // Hands the complete packet to the sink; false when the sink refused it,
    // which keeps it for a later try.
    [[nodiscard]] bool Offer(ChannelSink& sink) noexcept;

private:
    const ProcessId connectingProcess_;
    std::atomic<bool> named_{false};
    char peer_[kSenderNameCapacity] = {};
    std::size_t peerLength_ = 0;

    PacketPtr packet_;          // the message being read, or a complete one the sink refused
    std::uint32_t filled_ = 0;  // payload bytes of packet_ read so far
};

}  // namespace vantuipc
