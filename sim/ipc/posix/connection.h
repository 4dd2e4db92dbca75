// One stream connection to a peer endpoint, used in both directions.
//
// Threading: the channel transport makes it and shares it by shared_ptr. Only
// the thread leading the channel's wait reads (Read, DeliverPending); any
// thread writes, one at a time under the write lock. The peer's name is set
// once, by the leader when the hello arrives, and published through an
// atomic flag that senders read before they look at the name.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "host/ipc.h"
#include "sim/ipc/channel_io.h"
#include "sim/ipc/packet.h"
#include "sim/ipc/posix/frame.h"
#include "sim/ipc/posix/unique_fd.h"

namespace vantuipc {

class SocketEndpoint;

class Connection {
public:
    // An accepted connection learns its peer from the hello; peerPid is the
    // connecting process as the kernel reports it.
    Connection(UniqueFd fd, pid_t peerPid) noexcept;
    // A connection we made to the named endpoint.
    Connection(UniqueFd fd, std::string_view peer) noexcept;

    [[nodiscard]] int fd() const noexcept { return fd_.get(); }
    [[nodiscard]] bool named() const noexcept { return named_.load(std::memory_order_acquire); }
    // Valid once named() is true.
    [[nodiscard]] std::string_view peer() const noexcept { return std::string_view(peer_, peerLength_); }

    enum class ReadResult { kOpen, kClosed };
    // Reads what the socket has and hands every complete message to the
    // sink. kClosed when the peer hung up, the read failed or a frame was
    // malformed; the caller then drops the connection.
    [[nodiscard]] ReadResult Read(ChannelSink& sink, const SocketEndpoint& endpoint, std::uint32_t channelType) noexcept;
    // Hands on what an earlier Read kept back while the sink was full.
    [[nodiscard]] ReadResult DeliverPending(ChannelSink& sink, const SocketEndpoint& endpoint,
                                            std::uint32_t channelType) noexcept;
    [[nodiscard]] bool HasPending() const noexcept;

    // True when the whole frame went out before the deadline. A frame cut
    // short breaks the connection, since the stream can no longer be framed.
    [[nodiscard]] bool Write(const FrameHeader& header, const void* payload,
                             std::chrono::steady_clock::time_point deadline) noexcept;
    // Ends the connection in both directions; the leader then sees it close.
    void Break() noexcept;

private:
    // Parses the buffered bytes; false on a malformed frame.
    [[nodiscard]] bool Parse(ChannelSink& sink, const SocketEndpoint& endpoint, std::uint32_t channelType) noexcept;
    [[nodiscard]] bool Offer(ChannelSink& sink) noexcept;

    static constexpr std::size_t kBufferBytes = 64 * 1024;

    const UniqueFd fd_;
    const pid_t peerPid_;
    std::atomic<bool> named_{false};  // written once by the leader, read by senders
    char peer_[kSenderNameCapacity] = {};
    std::size_t peerLength_ = 0;

    // Leader only.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    PacketPtr packet_;          // the message being read, or a complete one the sink refused
    std::uint32_t filled_ = 0;  // payload bytes of packet_ read so far

    std::mutex writeMutex_;
};

}  // namespace vantuipc
