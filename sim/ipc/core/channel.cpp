#include "sim/ipc/core/channel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::ipc {

Channel::Channel(std::uint32_t type, std::unique_ptr<ChannelIo> io) : type_(type), io_(std::move(io)) {}

Channel::~Channel() = default;

std::int32_t Channel::Wait(std::uint32_t timeoutMs) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    base::MutexLock lock(mutex_);
    for (;;) {
        if (const std::int32_t event = TakeEventLocked(deadline); event != kNoEventYet) {
            return event;
        }
        if (io_ != nullptr && !leading_) {
            leading_ = true;
            leader_ = std::this_thread::get_id();
            // The transport runs without the lock, as a wait on changed_
            // does; the offers it makes take it again.
            lock.lock().unlock();
            io_->Pump(*this, deadline);
            lock.lock().lock();
            leading_ = false;
            // Another waiter may now take the lead.
            changed_.notify_all();
        } else {
            changed_.wait_until(lock.lock(), deadline);
        }
    }
}

std::int32_t Channel::TakeEventLocked(std::chrono::steady_clock::time_point deadline) noexcept {
    if (closed_) {
        return kChannelEventClosed;
    }
    if (disconnectEvents_ > 0) {
        --disconnectEvents_;
        return kChannelEventDisconnect;
    }
    if (packetEvents_ > 0) {
        --packetEvents_;
        return kChannelEventPacket;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
        return kChannelEventTimeout;
    }
    return kNoEventYet;
}

SharePacket* Channel::Fetch() noexcept {
    base::MutexLock lock(mutex_);
    if (turns_.empty()) {
        return nullptr;
    }
    // The leader stops reading while the queue is full, and an offer it was
    // refused waits for room: either way it must look again now.
    const bool wakeLeader = refused_ || queued_ >= kMaxQueuedPackets;
    SourceLine& line = turns_.front();
    const std::uint64_t source = line.source;
    SharePacket* packet = line.packets.front().release();
    line.packets.pop_front();
    --queued_;
    if (line.packets.empty()) {
        turns_.pop_front();
    } else if (turns_.size() > 1) {
        // Its next packet waits for every other source's turn.
        turns_.push_back(std::move(line));
        turns_.pop_front();
    }
    if (source != kLocalSource && packet->payloadLength > kSmallMessageBytes) {
        ReleaseLocked(source, packet->payloadLength);
    }
    if (wakeLeader) {
        refused_ = false;
        WakeLeaderLocked();
    }
    return packet;
}

bool Channel::FetchDisconnect(DisconnectInfo* info) noexcept {
    base::MutexLock lock(mutex_);
    if (disconnects_.empty()) {
        return false;
    }
    *info = disconnects_.front();
    disconnects_.pop_front();
    return true;
}

namespace {

// Reported under the channel's lock, while the packet is still whole.
void ReportPacket(TrafficEvent::Kind kind, std::uint32_t channelType, const SharePacket& packet,
                  DropReason reason) noexcept {
    const bool response = IPCPacketIsResponse(&packet);
    ReportTraffic({kind, channelType, std::string_view(packet.senderName, strnlen(packet.senderName, kSenderNameCapacity)),
                   response ? IPCPacketRespondsTo(&packet) : packet.requestId, response,
                   std::string_view(reinterpret_cast<const char*>(packet.payload), packet.payloadLength),
                   packet.payloadLength, reason, TrafficEvent::Unit::kMessage});
}

}  // namespace

bool Channel::OfferPacket(PacketPtr& packet, std::uint64_t source) noexcept {
    DropReason refused = DropReason::kNone;
    return OfferPacket(packet, source, &refused);
}

bool Channel::OfferPacket(PacketPtr& packet, std::uint64_t source, DropReason* refused) noexcept {
    base::MutexLock lock(mutex_);
    if (closed_) {
        *refused = DropReason::kChannelClosed;
        ReportPacket(TrafficEvent::Kind::kRefused, type_, *packet, *refused);
        return false;
    }
    const auto line = LineOfLocked(source);
    if (!RoomForLocked(line, source)) {
        *refused = DropReason::kQueueFull;
        // A transport keeps the packet and offers it again once there is room.
        if (source == kLocalSource) {
            ReportPacket(TrafficEvent::Kind::kRefused, type_, *packet, *refused);
        }
        refused_ = true;
        return false;
    }
    // The queue owns it once pushed; it stays whole for the report.
    const SharePacket* const arriving = packet.get();
    try {
        if (line == turns_.end()) {
            turns_.push_back(SourceLine{source, {}});
            turns_.back().packets.push_back(std::move(packet));
        } else {
            line->packets.push_back(std::move(packet));
        }
    } catch (const std::bad_alloc&) {
        if (line == turns_.end() && !turns_.empty() && turns_.back().packets.empty()) {
            turns_.pop_back();
        }
        *refused = DropReason::kOutOfMemory;
        if (source == kLocalSource) {
            ReportPacket(TrafficEvent::Kind::kRefused, type_, *packet, *refused);
        }
        refused_ = true;
        return false;
    }
    ReportPacket(TrafficEvent::Kind::kReceived, type_, *arriving, DropReason::kNone);
    ++queued_;
    ++packetEvents_;
    changed_.notify_all();
    WakeLeaderLocked();
    return true;
}

bool Channel::ReserveReceive(std::uint64_t source, std::uint32_t bytes) noexcept {
    base::MutexLock lock(mutex_);
    const auto entry = std::find_if(held_.begin(), held_.end(),
                                    [source](const HeldBytes& candidate) { return candidate.source == source; });
    const std::size_t own = entry == held_.end() ? 0 : entry->bytes;
    if (closed_ || heldBytes_ + bytes > kMaxReceiveBytesPerChannel || own + bytes > kMaxReceiveBytesPerPeer) {
        refused_ = true;
        return false;
    }
    if (entry != held_.end()) {
        entry->bytes += bytes;
    } else {
        try {
            held_.push_back({source, bytes});
        } catch (const std::bad_alloc&) {
            refused_ = true;
            return false;
        }
    }
    heldBytes_ += bytes;
    return true;
}

void Channel::ReleaseReceive(std::uint64_t source, std::uint32_t bytes) noexcept {
    base::MutexLock lock(mutex_);
    ReleaseLocked(source, bytes);
    if (refused_) {
        refused_ = false;
        WakeLeaderLocked();
    }
}

void Channel::ReleaseLocked(std::uint64_t source, std::size_t bytes) noexcept {
    const auto entry = std::find_if(held_.begin(), held_.end(),
                                    [source](const HeldBytes& candidate) { return candidate.source == source; });
    if (entry == held_.end()) {
        return;
    }
    const std::size_t given = std::min(bytes, entry->bytes);
    entry->bytes -= given;
    heldBytes_ -= given;
    if (entry->bytes == 0) {
        *entry = held_.back();
        held_.pop_back();
    }
}

void Channel::WakeLeaderLocked() noexcept {
    // The leader itself offers what it reads; waking it would only cost it a
    // spurious round.
    if (leading_ && leader_ != std::this_thread::get_id()) {
        io_->Wake();
    }
}

bool Channel::HasRoomFor(std::uint64_t source) noexcept {
    base::MutexLock lock(mutex_);
    return !closed_ && RoomForLocked(LineOfLocked(source), source);
}

std::deque<Channel::SourceLine>::iterator Channel::LineOfLocked(std::uint64_t source) noexcept {
    return std::find_if(turns_.begin(), turns_.end(),
                        [source](const SourceLine& candidate) { return candidate.source == source; });
}

bool Channel::RoomForLocked(std::deque<SourceLine>::const_iterator line, std::uint64_t source) const noexcept {
    // Packets made in this process answer to the total alone. A peer with
    // nothing queued passes the total by one packet, so the total is at most
    // one past it per connection the transport keeps.
    if (source == kLocalSource) {
        return queued_ < kMaxQueuedPackets;
    }
    if (line == turns_.end()) {
        return true;
    }
    return queued_ < kMaxQueuedPackets && line->packets.size() < kMaxQueuedPacketsPerPeer;
}

bool Channel::OfferDisconnect(std::string_view peer, Refusal refusal) noexcept {
    base::MutexLock lock(mutex_);
    if (closed_) {
        return false;
    }
    ReportTraffic({TrafficEvent::Kind::kDisconnect, type_, peer, 0, false, {}, 0, DropReason::kNone,
                   TrafficEvent::Unit::kMessage});
    if (disconnects_.size() >= kMaxQueuedDisconnects) {
        return false;
    }
    // The record names the peer, cut to fit, and its refusal in the last
    // byte; nothing in the plug-in reads it.
    DisconnectInfo info{};
    std::memcpy(info.bytes, peer.data(), std::min<std::size_t>(peer.size(), IPC_DISCONNECT_NAME_BYTES));
    info.bytes[sizeof(info.bytes) - 1] = static_cast<std::uint8_t>(refusal);
    disconnects_.push_back(info);
    ++disconnectEvents_;
    changed_.notify_all();
    WakeLeaderLocked();
    return true;
}

void Channel::Linger(std::chrono::steady_clock::time_point deadline) noexcept {
    if (io_ != nullptr && !closed()) {
        io_->Linger(deadline);
    }
}

void Channel::Close() noexcept {
    base::MutexLock lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    changed_.notify_all();
    if (io_ != nullptr) {
        io_->Shutdown();
        io_->Wake();
    }
}

bool Channel::closed() const noexcept {
    base::MutexLock lock(mutex_);
    return closed_;
}

}  // namespace vantu::ipc
