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
                                                         Clock::time_point deadline) noexcept override;
    void StopListeningLocked() noexcept override;
    void Accept(const ReadContext& context) noexcept;
    // Under the lock: tells the peer of a connection refused why, and holds
    // the connection unread until its hello deadline (kMaxHeldRefusalsPerChannel
    // of them; past that it closes at once), so that the peer's first frames,
    // still on their way, do not find it closed before it reads why.
    void HoldRefusedLocked(std::shared_ptr<Connection> connection, Refusal refusal) noexcept;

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
    std::deque<HeldRefusal> held_;  // under the lock, oldest first
    ConnectPacer pacer_;
};

}  // namespace vantu::ipc
