// The socket transport of one channel: its listening socket, the connections
// to peers in both directions, and an eventfd that interrupts the leader.
//
// Threading: the library makes it in ChannelCreate. Pump runs only on the
// thread leading the channel's wait; it alone accepts, reads and drops
// connections, so the channel's waiting thread reads the sockets itself.
// Send runs on any thread: it finds or makes the connection under the lock
// and writes outside it. Wake and Shutdown run on any thread.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ipc/channel_io.h"
#include "sim/ipc/posix/connection.h"
#include "sim/ipc/posix/socket_endpoint.h"
#include "sim/ipc/posix/unique_fd.h"

namespace vantuipc {

class SocketChannelIo final : public ChannelIo {
public:
    // A nonblocking eventfd for the constructor, or -1.
    [[nodiscard]] static int MakeWakeFd() noexcept;

    SocketChannelIo(std::shared_ptr<const SocketEndpoint> endpoint, std::uint32_t channelType, UniqueFd listener,
                    UniqueFd wake, std::string path) noexcept;
    ~SocketChannelIo() override;

    void Pump(ChannelSink& sink, std::chrono::steady_clock::time_point deadline) noexcept override;
    void Wake() noexcept override;
    [[nodiscard]] bool Send(std::string_view target, const OutgoingMessage& message) noexcept override;
    void Shutdown() noexcept override;

private:
    void Accept() noexcept;
    void Drop(const std::shared_ptr<Connection>& connection, ChannelSink& sink) noexcept;
    [[nodiscard]] std::shared_ptr<Connection> Connect(std::string_view target) noexcept;

    const std::shared_ptr<const SocketEndpoint> endpoint_;
    const std::uint32_t channelType_;
    const UniqueFd listener_;
    const UniqueFd wake_;
    const std::string path_;

    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> connections_;
    bool shut_ = false;

    // Leader only: reused every round so a wait allocates nothing.
    std::vector<pollfd> pollSet_;
    std::vector<std::shared_ptr<Connection>> polled_;
};

}  // namespace vantuipc
