// One stream connection to a peer endpoint, used in both directions. The
// stream is cut into frames here; the frames become packets in the reader.
//
// Threading: the channel transport makes it and shares it by shared_ptr. Only
// the thread leading the channel's wait reads (Read, DeliverPending); any
// thread writes, one at a time under the write lock, and any thread may ask
// the reader for the peer's name.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "sim/ipc/channel_io.h"
#include "sim/ipc/endpoint.h"
#include "sim/ipc/frame.h"
#include "sim/ipc/frame_reader.h"
#include "sim/ipc/posix/unique_fd.h"

namespace vantuipc {

class SocketEndpoint;

class Connection {
public:
    // An accepted connection learns its peer from the hello; peerProcess is
    // the connecting process as the kernel reports it.
    Connection(UniqueFd fd, ProcessId peerProcess) noexcept;
    // A connection we made to the named endpoint; our endpoint outlives it,
    // and learns whether the peer still had bytes to read when it closed.
    Connection(UniqueFd fd, std::string_view peer, const SocketEndpoint& own) noexcept;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] int fd() const noexcept { return fd_.get(); }
    [[nodiscard]] const FrameReader& frames() const noexcept { return frames_; }

    // Reads what the socket has and hands every complete message to the
    // sink. kClosed when the peer hung up, the read failed or a frame was
    // malformed; the caller then drops the connection.
    [[nodiscard]] ReadResult Read(ChannelSink& sink, const Endpoint& endpoint, std::uint32_t channelType) noexcept;
    // Hands on what an earlier Read kept back while the sink was full.
    [[nodiscard]] ReadResult DeliverPending(ChannelSink& sink, const Endpoint& endpoint,
                                            std::uint32_t channelType) noexcept;
    [[nodiscard]] bool HasPending() const noexcept;

    // True when the whole frame went out before the deadline. A frame cut
    // short breaks the connection, since the stream can no longer be framed.
    [[nodiscard]] bool Write(const FrameHeader& header, const void* payload,
                             std::chrono::steady_clock::time_point deadline) noexcept;
    // Ends the connection in both directions; the leader then sees it close.
    void Break() noexcept;

private:
    // Cuts the buffered bytes into frames; false on a malformed frame.
    [[nodiscard]] bool Parse(ChannelSink& sink, const Endpoint& endpoint, std::uint32_t channelType) noexcept;

    static constexpr std::size_t kBufferBytes = 64 * 1024;

    const UniqueFd fd_;
    FrameReader frames_;
    const SocketEndpoint* const own_ = nullptr;

    // Leader only.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;

    std::mutex writeMutex_;
};

}  // namespace vantuipc
