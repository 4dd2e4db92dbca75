/*
 * Builds one packet at a time from a connection's bytes. The peer must be named first, by the
 * constructor or by TakeHello; then BeginPacket allocates from the header, Append fills over as
 * many calls as it takes, and Offer passes the packet on.
 */
#include "sim/ipc/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "sim/ipc/endpoint_name.h"

namespace vantuipc {

FrameReader::FrameReader(ProcessId connectingProcess) noexcept : connectingProcess_(connectingProcess) {}

FrameReader::FrameReader(std::string_view peer) noexcept : connectingProcess_(kNoProcess) {
    // A name too long for the buffer is cut to leave its last byte unused.
    peerLength_ = std::min(peer.size(), sizeof(peer_) - 1);
    std::memcpy(peer_, peer.data(), peerLength_);
    named_.store(true, std::memory_order_release);
}

bool FrameReader::TakeHello(std::string_view name, const Endpoint& endpoint) noexcept {
    // Only the connecting side says hello, once. The process that took the
    // name may have ended since it wrote its frames.
    if (named() || !IsValidEndpointName(name) || connectingProcess_ == kNoProcess ||
        endpoint.LastHolderOf(name) != connectingProcess_) {
        return false;
    }
    name.copy(peer_, name.size());
    peerLength_ = name.size();
    // Stored last, with release, so a thread that acquires the flag also sees the name and its
    // length.
    named_.store(true, std::memory_order_release);
    return true;
}

bool FrameReader::BeginPacket(const FrameHeader& header, std::uint32_t channelType) noexcept {
    if (!named()) {
        return false;
    }
    packet_ = AllocatePacket(
        {channelType, peer(), header.requestId, header.kind == FrameKind::kResponse, header.respondsTo},
        header.length);
    filled_ = 0;
    return packet_ != nullptr;
}

std::size_t FrameReader::Append(const std::uint8_t* bytes, std::size_t count) noexcept {
    // With 10 bytes missing and 25 given, takes 10; the caller keeps the other 15.
    const std::size_t take = std::min<std::size_t>(missing(), count);
    if (take > 0) {
        std::memcpy(tail(), bytes, take);
    }
    filled_ += static_cast<std::uint32_t>(take);
    return take;
}

bool FrameReader::Offer(ChannelSink& sink) noexcept {
    // On refusal, filled_ stays as it was and packet_ is not reset here.
    if (!sink.OfferPacket(packet_)) {
        return false;
    }
    packet_.reset();
    filled_ = 0;
    return true;
}

}  // namespace vantuipc
