// One open channel: its queue of received packets, its disconnect records and
// the count of events not yet reported by a wait. The queue keeps one line
// per source (a peer process) and fetches take the sources in turn, so a
// process that floods delays another by about one of its packets; a source
// with nothing queued gets a packet in beside a full queue. It also keeps
// the budget of bytes that large received messages hold until they are
// fetched.
//
// Threading: the library constructs it on the thread that calls ChannelCreate
// and holds it by shared_ptr, so a thread inside Wait keeps it alive while
// another destroys the handle. Any thread may call any method; one lock guards
// the state. With a transport, the first waiting thread leads: it runs the
// transport's Pump without the lock, and other waiters sleep on the condition
// variable until it hands over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "host/ipc.h"
#include "sim/base/thread_annotations.h"
#include "sim/ipc/core/channel_io.h"
#include "sim/ipc/core/packet.h"

namespace vantu::ipc {

class Channel final : public ChannelSink {
public:
    Channel(std::uint32_t type, std::unique_ptr<ChannelIo> io);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    std::uint32_t type() const noexcept { return type_; }
    // Null for an in-process channel.
    ChannelIo* io() const noexcept { return io_.get(); }

    // 0 once per arrived packet, 1 once per disconnect, kChannelEventTimeout
    // when the timeout runs out, kChannelEventClosed at once when closed.
    [[nodiscard]] std::int32_t Wait(std::uint32_t timeoutMs) noexcept;
    // The oldest queued packet, now owned by the caller, or null.
    [[nodiscard]] SharePacket* Fetch() noexcept;
    [[nodiscard]] bool FetchDisconnect(DisconnectInfo* info) noexcept;

    [[nodiscard]] bool OfferPacket(PacketPtr& packet, std::uint64_t source) noexcept override;
    // The same, and when refused *refused says why. A packet made in this
    // process is dropped when refused, and reported so.
    [[nodiscard]] bool OfferPacket(PacketPtr& packet, std::uint64_t source, DropReason* refused) noexcept;
    [[nodiscard]] bool HasRoomFor(std::uint64_t source) noexcept override;
    bool OfferDisconnect(std::string_view peer, Refusal refusal = Refusal::kNone) noexcept override;
    [[nodiscard]] bool ReserveReceive(std::uint64_t source, std::uint32_t bytes) noexcept override;
    void ReleaseReceive(std::uint64_t source, std::uint32_t bytes) noexcept override;

    // Writes what the transport's peers have not taken yet, until the
    // deadline; nothing for an in-process or closed channel.
    void Linger(std::chrono::steady_clock::time_point deadline) noexcept;
    // Wakes every waiter; later waits return at once and offers are refused.
    // Shuts the transport down, so peers see the channel go.
    void Close() noexcept;
    [[nodiscard]] bool closed() const noexcept;

private:
    struct SourceLine {
        std::uint64_t source;
        std::deque<PacketPtr> packets;
    };
    struct HeldBytes {
        std::uint64_t source;
        std::size_t bytes;
    };

    // What Wait returns besides its events while none is due yet.
    static constexpr std::int32_t kNoEventYet = -2;

    // The event a wait reports now, counted off; kNoEventYet when none has
    // come and the deadline has not passed.
    [[nodiscard]] std::int32_t TakeEventLocked(std::chrono::steady_clock::time_point deadline) noexcept
        VANTU_REQUIRES(mutex_);
    void WakeLeaderLocked() noexcept VANTU_REQUIRES(mutex_);
    [[nodiscard]] std::deque<SourceLine>::iterator LineOfLocked(std::uint64_t source) noexcept VANTU_REQUIRES(mutex_);
    [[nodiscard]] bool RoomForLocked(std::deque<SourceLine>::const_iterator line, std::uint64_t source) const noexcept
        VANTU_REQUIRES(mutex_);
    void ReleaseLocked(std::uint64_t source, std::size_t bytes) noexcept VANTU_REQUIRES(mutex_);

    const std::uint32_t type_;
    const std::unique_ptr<ChannelIo> io_;

    mutable base::Mutex mutex_;
    std::condition_variable changed_;
    std::deque<SourceLine> turns_ VANTU_GUARDED_BY(mutex_);  // sources with packets, the next to fetch from first
    std::size_t queued_ VANTU_GUARDED_BY(mutex_) = 0;
    std::vector<HeldBytes> held_ VANTU_GUARDED_BY(mutex_);  // sources whose large messages hold room
    std::size_t heldBytes_ VANTU_GUARDED_BY(mutex_) = 0;
    // An offer or a reservation was refused: the next fetch or release wakes
    // the leader to try again.
    bool refused_ VANTU_GUARDED_BY(mutex_) = false;
    std::deque<DisconnectInfo> disconnects_ VANTU_GUARDED_BY(mutex_);
    std::uint64_t packetEvents_ VANTU_GUARDED_BY(mutex_) = 0;
    std::uint64_t disconnectEvents_ VANTU_GUARDED_BY(mutex_) = 0;
    bool closed_ VANTU_GUARDED_BY(mutex_) = false;
    bool leading_ VANTU_GUARDED_BY(mutex_) = false;  // a waiter runs the transport's Pump
    std::thread::id leader_ VANTU_GUARDED_BY(mutex_);
};

}  // namespace vantu::ipc
