// The named pipe transport of one channel: the pipe instance that waits for
// the next peer, the connections to peers in both directions, and the I/O
// completion port where every read and connect of the channel finishes. One
// wait on the port covers any number of connections, and the port hands out
// finished reads in the order they finished, so peers with data take turns.
//
// Threading: the library makes it in ChannelCreate. Pump runs only on the
// thread leading the channel's wait; it alone takes completions, advances
// and drops connections, so the channel's waiting thread reads the pipes
// itself. Accepting runs on the leader under the lock, so that Shutdown on
// another thread can close the waiting instance. Send runs on any thread: it
// finds or opens the connection under the lock, starts the first read of a
// connection it opens, and writes outside the lock. Wake and Shutdown run on
// any thread.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/ipc/core/connect_pacer.h"
#include "sim/ipc/core/peer_channel_io.h"
#include "sim/ipc/win/connection.h"
#include "sim/ipc/win/endpoint.h"
#include "sim/ipc/win/os_handle.h"

namespace vantu::ipc {

class PipeChannelIo final : public PeerChannelIo<PipeConnection, PipeEndpoint> {
public:
    // Null when the pipe name is taken or the pipe cannot be made.
    [[nodiscard]] static std::unique_ptr<PipeChannelIo> Open(std::shared_ptr<PipeEndpoint> endpoint,
                                                             std::uint32_t channelType) noexcept;
    PipeChannelIo(std::shared_ptr<PipeEndpoint> endpoint, std::uint32_t channelType, std::wstring pipeName,
                  UniqueHandle port) noexcept;
    // Shuts down, then takes the completions of the reads still in flight,
    // so that no connection outlives the channel through its own read.
    ~PipeChannelIo() override;

    void Pump(ChannelSink& sink, std::chrono::steady_clock::time_point deadline) noexcept override;
    void Wake() noexcept override;

private:
    // An instance that waits for the next peer, with its connect in flight.
    struct Listener {
        UniqueHandle pipe;
        UniqueHandle event;  // lets a cancelled connect be waited for
        OVERLAPPED overlapped{};
        bool connectedAtOnce = false;  // its peer came before its connect
    };

    // Under the lock: a new instance for the listener, tied to the port. The
    // first one claims the pipe name for this endpoint.
    [[nodiscard]] bool ListenLocked(Listener& listener, bool first) noexcept VANTU_REQUIRES(mutex_);
    // Under the lock: starts the listener's connect.
    [[nodiscard]] bool AwaitPeerLocked(Listener& listener) noexcept VANTU_REQUIRES(mutex_);
    // The listener whose connect the overlapped structure belongs to, or null.
    [[nodiscard]] Listener* ListenerOf(const OVERLAPPED* overlapped) noexcept;
    // Leader: takes the instance a peer connected to.
    void Accept(Listener& listener, ChannelSink& sink) noexcept;
    // Under the lock, for Accept: the connection the listener's peer made,
    // kept by the channel, for the caller to start reading; null when there
    // is none to read, or it was refused, held or dropped here.
    [[nodiscard]] std::shared_ptr<PipeConnection> TakeConnectedLocked(Listener& listener) noexcept
        VANTU_REQUIRES(mutex_);
    void StopListeningLocked() noexcept override VANTU_REQUIRES(mutex_);
    [[nodiscard]] std::shared_ptr<PipeConnection> OpenLocked(std::string_view target, ProcessId holder,
                                                             Clock::time_point deadline) noexcept override
        VANTU_REQUIRES(mutex_);
    // Starts a connection's first read; false when its pipe has ended.
    [[nodiscard]] bool StartReading(PipeConnection& connection) noexcept;

    // Leader: advances a connection and files it by what it waits for;
    // true when it handed a packet to the sink or was dropped.
    bool Serve(const std::shared_ptr<PipeConnection>& connection, ChannelSink& sink) noexcept;
    // Leader: drops the connections that ended in a round that delivered;
    // true when there were any.
    bool DropEnded(ChannelSink& sink) noexcept;
    // Leader: gives the connections that wait for room or budget a try;
    // true when any delivered or was dropped.
    bool ServeWaiting(ChannelSink& sink) noexcept;
    // Leader, now and then: breaks the connections whose hello or large
    // message is overdue, ends the held refusals whose time is up and frees
    // the writes that peers have read; returns when next to look.
    Clock::time_point Tend(Clock::time_point now) noexcept;

    const std::wstring pipeName_;
    const UniqueHandle port_;
    std::atomic<bool> wakePosted_{false};
    std::atomic<long> readsInFlight_{0};

    // The refusal written to a held connection, in flight until its peer
    // reads it.
    struct RefusalWrite {
        OVERLAPPED overlapped{};
        UniqueHandle event;
        std::uint8_t head[kFrameHeaderBytes];
    };
    // A connection refused, held open unread until its hello deadline
    // (kMaxHeldRefusalsPerChannel), with the refusal that tells its peer why.
    struct HeldRefusal {
        UniqueHandle pipe;
        Clock::time_point until;
        std::unique_ptr<RefusalWrite> write;  // null when none could be written
    };
    // Under the lock: writes the refusal to the pipe (none for kNone) and
    // holds it, or disconnects it at once when the channel holds as many as
    // it may.
    void HoldRefusedLocked(UniqueHandle pipe, Refusal refusal) noexcept VANTU_REQUIRES(mutex_);
    // Under the lock: disconnects a held pipe once its write is done.
    static void EndHeld(HeldRefusal& refusal) noexcept;

    // Instances waiting for peers at once, so that a burst of connects, or a
    // peer that connects and drops in a loop, leaves others a free instance
    // within their short wait for one.
    static constexpr std::size_t kListenBacklog = 4;

    std::array<Listener, kListenBacklog> listeners_ VANTU_GUARDED_BY(mutex_);
    std::deque<HeldRefusal> held_ VANTU_GUARDED_BY(mutex_);  // oldest first

    // Leader only.
    std::vector<std::shared_ptr<PipeConnection>> waitingRoom_;  // oldest first
    std::vector<std::shared_ptr<PipeConnection>> retrying_;     // waitingRoom_ as a round takes it
    std::deque<std::shared_ptr<PipeConnection>> waitingBudget_;  // oldest first
    std::vector<std::shared_ptr<PipeConnection>> ended_;
    Clock::time_point nextTend_{};
    std::vector<OVERLAPPED_ENTRY> entries_;
    ConnectPacer pacer_;
};

}  // namespace vantu::ipc
