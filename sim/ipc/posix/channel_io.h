// The socket transport of one channel: its listening socket, the connections
// to peers in both directions, and an eventfd that interrupts the leader.
//
// Threading: the library makes it in ChannelCreate. Pump runs only on the
// thread leading the channel's wait; it alone accepts, reads, flushes queued
// output and drops connections, so the channel's waiting thread does the
// socket work itself. Send, Wake and Shutdown run on any thread, as for every
// peer transport.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/ipc/core/connect_pacer.h"
#include "sim/ipc/core/peer_channel_io.h"
#include "sim/ipc/posix/connection.h"
#include "sim/ipc/posix/endpoint.h"
#include "sim/ipc/posix/os_handle.h"

namespace vantu::ipc {

// The soft limit on this process's descriptors, which sizes each socket
// channel's cap as the channel is made.
[[nodiscard]] std::uint64_t DescriptorLimit() noexcept;
// Lifts the soft limit to the hard one, so that the caps are as large as the
// system lets this process be; the endpoint does so as it starts.
void RaiseDescriptorLimit() noexcept;

class SocketChannelIo final : public PeerChannelIo<Connection, const SocketEndpoint> {
public:
    // A nonblocking eventfd for the constructor, or -1.
    [[nodiscard]] static int MakeWakeFd() noexcept;

    SocketChannelIo(std::shared_ptr<const SocketEndpoint> endpoint, std::uint32_t channelType, UniqueFd listener,
                    UniqueFd wake, std::string path) noexcept;
    ~SocketChannelIo() override;

    void Pump(ChannelSink& sink, Clock::time_point deadline) noexcept override;
    void Wake() noexcept override;

private:
    [[nodiscard]] std::shared_ptr<Connection> OpenLocked(std::string_view target, ProcessId holder,
                                                         Clock::time_point deadline) noexcept override
        VANTU_REQUIRES(mutex_);
    void StopListeningLocked() noexcept override VANTU_REQUIRES(mutex_);
    void Accept(const ReadContext& context) noexcept;
    // Under the lock: tells the peer of a connection refused why, and holds
    // the connection unread until its hello deadline (kMaxHeldRefusalsPerChannel
    // of them; past that it closes at once), so that the peer's first frames,
    // still on their way, do not find it closed before it reads why.
    void HoldRefusedLocked(std::shared_ptr<Connection> connection, Refusal refusal) noexcept VANTU_REQUIRES(mutex_);

    // The steps of a Pump round, on the leader. Under the lock: lets go of
    // the refused connections whose hello deadline has passed, and returns
    // when the next of them is due.
    [[nodiscard]] Clock::time_point ForgetHeldRefusalsLocked(Clock::time_point now) noexcept VANTU_REQUIRES(mutex_);
    // Marks the connections whose bytes wait for room and whose process has
    // ended since, so that what they left is bounded.
    void NoteEndedPeers(const std::vector<std::shared_ptr<Connection>>& polled) noexcept;
    // Hands on the messages kept back for want of room; true when any moved.
    [[nodiscard]] bool DeliverKeptBack(const std::vector<std::shared_ptr<Connection>>& polled, ChannelSink& sink,
                                       const ReadContext& context) noexcept;
    // The wake-up, the listener and each connection with what to wait for.
    void FillPollSet(const std::vector<std::shared_ptr<Connection>>& polled, ChannelSink& sink,
                     bool listening) noexcept;
    // Accepts, reads and writes what the poll found ready.
    void ServeReady(const std::vector<std::shared_ptr<Connection>>& polled, ChannelSink& sink,
                    const ReadContext& context) noexcept;

    const UniqueFd listener_;
    const UniqueFd wake_;
    const std::string path_;

    // Leader only: reused every round so a wait allocates nothing.
    std::vector<pollfd> pollSet_;
    std::vector<std::size_t> pollOwners_;  // the connection of each pollSet_ entry past the first two
    Clock::time_point listenerRestsUntil_{};

    struct HeldRefusal {
        std::shared_ptr<Connection> connection;
        Clock::time_point until;
    };
    std::deque<HeldRefusal> held_ VANTU_GUARDED_BY(mutex_);  // oldest first
    ConnectPacer pacer_;
};

}  // namespace vantu::ipc
