// What the cross-process transports of a channel share: the connections to
// peers in both directions, found by peer name or made on the first send,
// and greeted with this endpoint's name; the bounds on them; dropping a
// connection records the peer's disconnect; shutting down breaks every
// connection. A backend adds how to listen, accept, connect, read, write
// and wait.
//
// No peer can make another wait. A send never waits on its peer: what the
// system does not take at once is queued on the connection for the leader to
// write, and a peer whose queue would overflow is disconnected, what it had
// not read is reported dropped, and it gets nothing more for kCutOffMs unless
// it connects again itself. When the channel's budget is full, the
// connection holding the most of it is cut first, so a peer within its own
// bound is not cut for what others hold. A message goes only to a
// connection of the process that holds the target's name now. Connections
// are capped per channel and per process, and a full channel makes room for
// a newcomer at the cost of the process holding the most; one that does not
// say hello in time, or stops halfway through a large message, is dropped. Each message,
// hello or connection dropped on the way in or out is reported to the
// traffic observer with its reason, once.
//
// Threading: the library makes the backend in ChannelCreate. Send runs on any
// thread: it finds or makes the connection under the lock and writes outside
// it, so one slow peer does not hold up sends to others. Shutdown and Wake run
// on any thread. Pump, and with it SnapshotLocked, Expire and Drop, runs only
// on the thread leading the channel's wait. The backend's listener state is
// guarded by the same lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sim/base/thread_annotations.h"
#include "sim/ipc/core/awaited_responses.h"
#include "sim/ipc/core/channel_io.h"
#include "sim/ipc/core/frame_reader.h"
#include "sim/ipc/core/outbound_queue.h"
#include "sim/ipc/core/room_maker.h"
#include "sim/ipc/frame.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::ipc {

// What Connection::Send did with a frame.
enum class SendResult {
    kWritten,   // the system took all of it
    kQueued,    // the rest waits on the connection for the leader to write
    kOverflow,  // it would not fit the connection's bound: the connection cannot go on
    kBudgetFull,  // the channel's budget has no room: none of it went, and it may go once room is made
    kBroken,    // the connection has ended
};

// Connection: frames() gives its FrameReader; Send(header, payload)
// hands one frame on without waiting; wantsWrite() tells that frames wait
// on it, and Flush() writes what the system takes of them now (false once
// broken); broken() tells that it ended or was broken; Break() ends it, so
// that the leader sees it close.
template <typename Connection, typename EndpointType>
class PeerChannelIo : public ChannelIo {
public:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] bool Send(std::string_view target, const OutgoingMessage& message,
                            DropReason* dropped) noexcept final {
        // Who holds the name now decides which connection may carry it.
        const ProcessId holder = endpoint_->HolderOf(target, dropped);
        if (holder == kNoProcess) {
            return false;
        }
        std::shared_ptr<Connection> connection;
        {
            base::MutexLock lock(mutex_);
            connection = CarrierLocked(target, holder, message, dropped);
        }
        return connection != nullptr && Write(connection, message, dropped);
    }

    void Linger(Clock::time_point deadline) noexcept final {
        std::vector<std::shared_ptr<Connection>> pending;
        {
            base::MutexLock lock(mutex_);
            for (const auto& connection : connections_) {
                if (connection->wantsWrite()) {
                    pending.push_back(connection);
                }
            }
        }
        for (;;) {
            pending.erase(std::remove_if(pending.begin(), pending.end(),
                                         [](const auto& c) { return !c->Flush() || !c->wantsWrite(); }),
                          pending.end());
            if (pending.empty() || Clock::now() >= deadline) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Shutdown() noexcept final {
        {
            base::MutexLock lock(mutex_);
            if (shut_) {
                return;
            }
            shut_ = true;
            StopListeningLocked();
            for (const auto& connection : connections_) {
                connection->Break();
            }
        }
        Wake();
    }

protected:
    // maxConnections: what the backend can serve, at most kMaxConnectionsPerChannel.
    PeerChannelIo(std::shared_ptr<EndpointType> endpoint, std::uint32_t channelType,
                  std::size_t maxConnections) noexcept
        : endpoint_(std::move(endpoint)),
          channelType_(channelType),
          maxConnections_(std::min(maxConnections, kMaxConnectionsPerChannel)) {}
    // A backend's destructor calls Shutdown, while its listener still exists.
    ~PeerChannelIo() override = default;

    // Under the lock: a connection to the target's channel, made within the
    // deadline and checked to reach the process that holds the target's name
    // (the holder given); null when there is none.
    [[nodiscard]] virtual std::shared_ptr<Connection> OpenLocked(std::string_view target, ProcessId holder,
                                                                 Clock::time_point deadline) noexcept
        VANTU_REQUIRES(mutex_) = 0;
    // Under the lock, once: new peers find nobody from now on.
    virtual void StopListeningLocked() noexcept VANTU_REQUIRES(mutex_) = 0;

    [[nodiscard]] ReadContext Context(ChannelSink& sink) noexcept {
        return ReadContext{sink, *endpoint_, channelType_, awaited_};
    }
    [[nodiscard]] const std::shared_ptr<OutboundBudget>& outbound() const noexcept { return outbound_; }

    [[nodiscard]] bool shutLocked() const noexcept VANTU_REQUIRES(mutex_) { return shut_; }
    // Under the lock: whether the process holds its whole share of the
    // channel's connections.
    [[nodiscard]] bool ProcessAtCapLocked(ProcessId process) const noexcept VANTU_REQUIRES(mutex_) {
        return process != kNoProcess &&
               static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), [process](const auto& c) {
                   return c->frames().process() == process;
               })) >= kMaxConnectionsPerProcess;
    }
    // Under the lock: whether a connection of the process may come in now,
    // and if not, why. A full channel makes room by ending the longest-idle
    // connection of the process that holds the most, when that process holds
    // more than its fair share: the cap divided among the processes holding
    // connections, the newcomer's among them. So a crowd of idle connections
    // gives way to a new app, and a process within its share keeps its own.
    [[nodiscard]] Refusal AdmitLocked(ProcessId process) noexcept VANTU_REQUIRES(mutex_) {
        if (shut_) {
            return Refusal::kChannelFull;
        }
        if (ProcessAtCapLocked(process)) {
            return Refusal::kProcessShare;
        }
        if (connections_.size() < maxConnections_) {
            return Refusal::kNone;
        }
        const auto victim = EvictionVictimLocked(process);
        if (victim == connections_.end()) {
            return Refusal::kChannelFull;
        }
        (*victim)->frames().NoteDisplaced(channelType_);
        (*victim)->EndWith(Refusal::kMadeRoom);
        connections_.erase(victim);
        return Refusal::kNone;
    }
    // Under the lock: reports a connection a peer made dropped for want of
    // room, unless the channel is shut.
    void ReportNoRoomLocked() const noexcept VANTU_REQUIRES(mutex_) {
        if (!shut_) {
            ReportDrop(TrafficEvent::Kind::kRefused, channelType_, {}, 0, false, 0, DropReason::kTooManyConnections,
                       TrafficEvent::Unit::kConnection);
        }
    }
    // Under the lock: keeps a connection a peer made; else, once shut down
    // or with no room for it, why not, and the caller ends it, telling the
    // peer why unless the channel is shut.
    [[nodiscard]] Refusal AdoptLocked(std::shared_ptr<Connection> connection) noexcept VANTU_REQUIRES(mutex_) {
        const Refusal refusal = AdmitLocked(connection->frames().process());
        if (refusal != Refusal::kNone) {
            ReportNoRoomLocked();
            return refusal;
        }
        connections_.push_back(std::move(connection));
        return Refusal::kNone;
    }
    // Leader, under the lock: the connections for this round, in a vector
    // reused every round so a wait allocates nothing.
    const std::vector<std::shared_ptr<Connection>>& SnapshotLocked() noexcept VANTU_REQUIRES(mutex_) {
        polled_.assign(connections_.begin(), connections_.end());
        return polled_;
    }
    // Leader: drops the connections of the snapshot that ran out of time, a
    // hello that did not come or a large message that stopped halfway, takes
    // them out of the snapshot, and returns when the next of them runs out.
    [[nodiscard]] Clock::time_point Expire(ChannelSink& sink) noexcept {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        const auto expired = [&](const std::shared_ptr<Connection>& connection) {
            FrameReader& frames = connection->frames();
            Clock::time_point due = frames.helloDeadline();
            const bool waitsForHello = !frames.named();
            if ((waitsForHello && now >= due) || frames.Overdue(now)) {
                Drop(connection, sink, ReadResult::kClosed);
                return true;
            }
            if (waitsForHello || frames.ArrivalDeadline(&due)) {
                next = std::min(next, due);
            }
            return false;
        };
        polled_.erase(std::remove_if(polled_.begin(), polled_.end(), expired), polled_.end());
        return next;
    }
    // Leader: forgets a connection that read as closed or given up, and
    // reports its peer gone once.
    void Drop(const std::shared_ptr<Connection>& connection, ChannelSink& sink, ReadResult result) noexcept {
        bool known = false;
        {
            base::MutexLock lock(mutex_);
            const auto it = std::find(connections_.begin(), connections_.end(), connection);
            if (it != connections_.end()) {
                connections_.erase(it);
                known = true;
            }
        }
        connection->Break();
        connection->frames().Abandon(Context(sink));
        // A peer we gave up on for not reading has not gone away.
        if (known && result == ReadResult::kClosed && connection->frames().named()) {
            // A full record queue already says enough.
            (void)sink.OfferDisconnect(connection->frames().peer(), connection->frames().refusal());
        }
    }

    const std::shared_ptr<EndpointType> endpoint_;
    const std::uint32_t channelType_;
    base::Mutex mutex_;

private:
    struct Shunned {
        std::string name;
        ProcessId process;
        Clock::time_point until;
    };

    // Under the lock: the connection that carries the message to the holder
    // of the target's name, found or made; null with *dropped set to why.
    [[nodiscard]] std::shared_ptr<Connection> CarrierLocked(std::string_view target, ProcessId holder,
                                                            const OutgoingMessage& message,
                                                            DropReason* dropped) noexcept VANTU_REQUIRES(mutex_) {
        if (shut_) {
            *dropped = DropReason::kChannelClosed;
            return nullptr;
        }
        std::shared_ptr<Connection> connection = FindLocked(target, holder, message);
        if (connection == nullptr) {
            // A peer disconnected for not reading gets nothing more until
            // it connects again itself.
            if (IsShunnedLocked(target, holder)) {
                *dropped = DropReason::kPeerCutOff;
                return nullptr;
            }
            connection = ConnectLocked(target, holder, dropped);
            if (connection == nullptr) {
                return nullptr;
            }
            // The leader must start reading the new connection for responses.
            Wake();
        }
        if (!message.isResponse) {
            // Before the frame goes: the response may come at once.
            awaited_.Await(message.requestId, target);
        }
        return connection;
    }

    // Any thread, without the lock: hands the message's frame to the
    // connection; false with *dropped set to why.
    [[nodiscard]] bool Write(const std::shared_ptr<Connection>& connection, const OutgoingMessage& message,
                             DropReason* dropped) noexcept {
        connection->frames().Touch();
        const FrameHeader header{message.isResponse ? FrameKind::kResponse : FrameKind::kMessage, message.requestId,
                                 message.isResponse ? message.respondsTo : 0, message.length};
        for (;;) {
            switch (connection->Send(header, message.data)) {
                case SendResult::kWritten:
                    return true;
                case SendResult::kQueued:
                    Wake();  // the leader writes the rest when the peer reads
                    return true;
                case SendResult::kBudgetFull:
                    // What others hold does not cut a peer within its own
                    // bound: the largest holder goes first.
                    if (CutLargestHolderBut(connection)) {
                        continue;
                    }
                    [[fallthrough]];
                case SendResult::kOverflow:
                    GiveUp(connection);
                    *dropped = DropReason::kPeerNotReading;
                    return false;
                case SendResult::kBroken:
                    break;
            }
            break;
        }
        // A connection that broke is the leader's to drop.
        Wake();
        *dropped = DropReason::kConnectionEnded;
        return false;
    }

    // Under the lock: the connection to end for a newcomer of the process,
    // as ChooseRoomMaker picks it; else the end.
    [[nodiscard]] auto EvictionVictimLocked(ProcessId newcomer) noexcept VANTU_REQUIRES(mutex_) {
        holdings_.clear();
        for (const auto& connection : connections_) {
            holdings_.push_back({connection->frames().process(), connection->frames().lastActive()});
        }
        return connections_.begin() +
               static_cast<std::ptrdiff_t>(ChooseRoomMaker(holdings_, newcomer, maxConnections_, sorted_, biggest_));
    }

    // Under the lock: a live connection to the process that holds the name;
    // for a response, the one its request came on while that one lives, since
    // the requester may wait on that connection alone.
    [[nodiscard]] std::shared_ptr<Connection> FindLocked(std::string_view target, ProcessId holder,
                                                         const OutgoingMessage& message) const noexcept
        VANTU_REQUIRES(mutex_) {
        std::shared_ptr<Connection> found;
        for (const auto& candidate : connections_) {
            const FrameReader& frames = candidate->frames();
            if (!frames.named() || frames.process() != holder || frames.peer() != target || candidate->broken()) {
                continue;
            }
            if (!message.isResponse || frames.Carried(message.respondsTo)) {
                return candidate;
            }
            if (found == nullptr) {
                found = candidate;
            }
        }
        return found;
    }

    // Under the lock: a new connection, greeted with our name; null with
    // *dropped set to why.
    [[nodiscard]] std::shared_ptr<Connection> ConnectLocked(std::string_view target, ProcessId holder,
                                                            DropReason* dropped) noexcept VANTU_REQUIRES(mutex_) {
        if (AdmitLocked(holder) != Refusal::kNone) {
            *dropped = DropReason::kTooManyConnections;
            return nullptr;
        }
        auto connection =
            OpenLocked(target, holder, Clock::now() + std::chrono::milliseconds(kConnectWaitMs));
        if (connection == nullptr) {
            *dropped = DropReason::kNoSuchPeer;
            return nullptr;
        }
        const std::string& own = endpoint_->name();
        const FrameHeader hello{FrameKind::kHello, 0, 0, static_cast<std::uint32_t>(own.size())};
        const SendResult greeted = connection->Send(hello, own.data());
        if (greeted != SendResult::kWritten && greeted != SendResult::kQueued) {
            *dropped = DropReason::kConnectionEnded;
            return nullptr;
        }
        connections_.push_back(connection);
        return connection;
    }

    // Any thread: ends a connection whose peer let its queue overflow, or
    // held the most of a full budget, reporting what it had not read as
    // dropped; the peer gets nothing more for a while. The leader sees it
    // close and reports the peer gone.
    void GiveUp(const std::shared_ptr<Connection>& connection) noexcept {
        connection->CutOff(channelType_);
        {
            base::MutexLock lock(mutex_);
            const FrameReader& frames = connection->frames();
            if (shunned_.size() >= kMaxCutOffPeers) {
                shunned_.erase(shunned_.begin());
            }
            shunned_.push_back({std::string(frames.peer()), frames.process(),
                                Clock::now() + std::chrono::milliseconds(kCutOffMs)});
        }
        Wake();
    }

    // Any thread: with the channel's budget full, gives up the connection
    // that holds the most of it, when that is another than the target's
    // and holds more than the target's; false when there is none.
    [[nodiscard]] bool CutLargestHolderBut(const std::shared_ptr<Connection>& target) noexcept {
        std::shared_ptr<Connection> largest;
        {
            base::MutexLock lock(mutex_);
            for (const auto& candidate : connections_) {
                if (!candidate->broken() &&
                    candidate->queuedBytes() > (largest ? largest->queuedBytes() : target->queuedBytes())) {
                    largest = candidate;
                }
            }
        }
        if (largest == nullptr || largest == target) {
            return false;
        }
        GiveUp(largest);
        return true;
    }

    // Under the lock: whether the peer was cut off lately; a cut-off that
    // has run out is forgotten.
    [[nodiscard]] bool IsShunnedLocked(std::string_view target, ProcessId holder) noexcept VANTU_REQUIRES(mutex_) {
        const auto now = Clock::now();
        shunned_.erase(std::remove_if(shunned_.begin(), shunned_.end(), [now](const Shunned& s) { return s.until <= now; }),
                       shunned_.end());
        return std::any_of(shunned_.begin(), shunned_.end(),
                           [&](const Shunned& s) { return s.process == holder && s.name == target; });
    }

    const std::size_t maxConnections_;
    const std::shared_ptr<OutboundBudget> outbound_ = std::make_shared<OutboundBudget>(0);
    AwaitedResponses awaited_;
    std::vector<std::shared_ptr<Connection>> connections_ VANTU_GUARDED_BY(mutex_);
    // Reused by EvictionVictimLocked.
    std::vector<Holding> holdings_ VANTU_GUARDED_BY(mutex_);
    std::vector<ProcessId> sorted_ VANTU_GUARDED_BY(mutex_);
    std::vector<ProcessId> biggest_ VANTU_GUARDED_BY(mutex_);
    std::vector<Shunned> shunned_ VANTU_GUARDED_BY(mutex_);  // oldest first
    bool shut_ VANTU_GUARDED_BY(mutex_) = false;
    std::vector<std::shared_ptr<Connection>> polled_;  // leader only
};

}  // namespace vantu::ipc
