/*
 * Holds a channel's incoming packets and disconnects between the thread that reads the transport
 * and the threads that wait for them. Wait tells only which kind of event came; the caller then
 * takes the item with Fetch or FetchDisconnect. Waiting threads share the reading: one leads and
 * pumps io_ with the lock released, while the others sleep on changed_. The queues, the event
 * counts and the leader's identity are all guarded by mutex_.
 */
#include "sim/ipc/channel.h"

#include <algorithm>
#include <cstring>

#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/traffic_observer.h"

namespace vantuipc {

Channel::Channel(std::uint32_t type, std::unique_ptr<ChannelIo> io) : type_(type), io_(std::move(io)) {}

Channel::~Channel() = default;

std::int32_t Channel::Wait(std::uint32_t timeoutMs) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The order of these tests ranks the events: closing hides whatever is still queued, and
        // disconnects go before packets. The deadline comes last, so a timeout of 0 still returns
        // an event that is already counted.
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
        if (io_ != nullptr && !leading_) {
            leading_ = true;
            leader_ = std::this_thread::get_id();
            // The pump offers what it reads to this channel, and the Offer methods take mutex_
            // themselves; holding it here would deadlock.
            lock.unlock();
            io_->Pump(*this, deadline);
            lock.lock();
            leading_ = false;
            // Another waiter may now take the lead.
            changed_.notify_all();
        } else {
            changed_.wait_until(lock, deadline);
        }
    }
}

SharePacket* Channel::Fetch() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packets_.empty()) {
        return nullptr;
    }
    const bool wasFull = packets_.size() >= kMaxQueuedPackets;
    // Ownership passes to the caller as a raw pointer.
    SharePacket* packet = packets_.front().release();
    packets_.pop_front();
    if (wasFull) {
        // The leader stopped reading while the queue was full.
        WakeLeaderLocked();
    }
    return packet;
}

bool Channel::FetchDisconnect(DisconnectInfo* info) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (disconnects_.empty()) {
        return false;
    }
    *info = disconnects_.front();
    disconnects_.pop_front();
    return true;
}

namespace {

// Reported under the channel's lock, while the packet is still whole.
void ReportPacket(TrafficEvent::Kind kind, std::uint32_t channelType, const SharePacket& packet) noexcept {
    const bool response = IPCPacketIsResponse(&packet);
    // The sender's name may fill its array without a terminator, so strnlen bounds it. A response
    // is reported under the id of the request it answers.
    ReportTraffic({kind, channelType, std::string_view(packet.senderName, strnlen(packet.senderName, kSenderNameCapacity)),
                   response ? IPCPacketRespondsTo(&packet) : packet.requestId, response,
                   std::string_view(reinterpret_cast<const char*>(packet.payload), packet.payloadLength)});
}

}  // namespace

// Takes the packet only when it returns true; after a refusal the caller still owns it.
bool Channel::OfferPacket(PacketPtr& packet) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || packets_.size() >= kMaxQueuedPackets) {
        ReportPacket(TrafficEvent::Kind::kRefused, type_, *packet);
        return false;
    }
    // Must come before the move, which leaves packet empty.
    ReportPacket(TrafficEvent::Kind::kReceived, type_, *packet);
    packets_.push_back(std::move(packet));
    ++packetEvents_;
    changed_.notify_all();
    WakeLeaderLocked();
    return true;
}

void Channel::WakeLeaderLocked() noexcept {
    // The leader itself offers what it reads; waking it would only cost it a
    // spurious round.
    if (leading_ && leader_ != std::this_thread::get_id()) {
        io_->Wake();
    }
}

// A snapshot that may be outdated once the lock is released; OfferPacket tests again.
bool Channel::HasRoom() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return !closed_ && packets_.size() < kMaxQueuedPackets;
}

bool Channel::OfferDisconnect(std::string_view peer) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return false;
    }
    ReportTraffic({TrafficEvent::Kind::kDisconnect, type_, peer, 0, false, {}});
    // Tested after the report, so the observer hears of a disconnect even when the queue has no
    // place for it.
    if (disconnects_.size() >= kMaxQueuedDisconnects) {
        return false;
    }
    // The record names the peer, cut to fit; nothing in the plug-in reads it.
    DisconnectInfo info{};
    // Copies at most one byte less than the array holds; as info starts zeroed, the name stays
    // terminated.
    std::memcpy(info.bytes, peer.data(), std::min(peer.size(), sizeof(info.bytes) - 1));
    disconnects_.push_back(info);
    ++disconnectEvents_;
    changed_.notify_all();
    WakeLeaderLocked();
    return true;
}

// Only the first call shuts io_ down. Sleeping waiters are notified and a pumping leader is woken,
// so each sees closed_ on its next round. Queued packets stay available to Fetch.
void Channel::Close() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace vantuipc
