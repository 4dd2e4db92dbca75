// One message-mode pipe to a peer endpoint, used in both directions: each
// pipe message is one frame, a 16-byte header and its payload.
//
// Threading: the channel transport makes it and shares it by shared_ptr. Only
// the thread leading the channel's wait reads (Pump); any thread writes, one
// at a time under the write lock; Break runs on any thread, and any thread may
// ask the reader for the peer's name. Reads and
// writes have overlapped structures and events of their own, which live as
// long as the connection, so the leader may wait on the read event while
// another thread breaks the pipe.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "sim/ipc/channel_io.h"
#include "sim/ipc/endpoint.h"
#include "sim/ipc/frame.h"
#include "sim/ipc/frame_reader.h"
#include "sim/ipc/outbound_queue.h"
#include "sim/ipc/peer_channel_io.h"
#include "sim/ipc/win/unique_handle.h"

namespace vantuipc {

class PipeConnection {
public:
    // A pipe instance a peer connected to; it learns the peer from the hello.
    // peerProcess is the connecting process as the pipe reports it.
    [[nodiscard]] static std::shared_ptr<PipeConnection> Accepted(UniqueHandle pipe, ProcessId peerProcess,
                                                                  std::shared_ptr<OutboundBudget> budget) noexcept;
    // A pipe we opened to the named endpoint, held by the process.
    [[nodiscard]] static std::shared_ptr<PipeConnection> Opened(UniqueHandle pipe, std::string_view peer,
                                                                ProcessId process,
                                                                std::shared_ptr<OutboundBudget> budget) noexcept;

    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;
    // Cancels a read still in flight and waits for it, so the system writes
    // into nothing that is gone.
    ~PipeConnection();

    [[nodiscard]] const FrameReader& frames() const noexcept { return frames_; }
    [[nodiscard]] FrameReader& frames() noexcept { return frames_; }

    // Leader only. Hands every complete message to the sink while it has
    // room, and leaves a read in flight when the pipe has no more. kClosed
    // when the peer went away, a read failed or a frame was malformed,
    // kGivenUp once this side broke the connection; the caller then drops
    // it. *delivered tells whether a packet went to the sink.
    [[nodiscard]] ReadResult Pump(const ReadContext& context, bool* delivered) noexcept;
    // Leader only: signalled when the read in flight has finished; worth a
    // wait only while readInFlight().
    [[nodiscard]] HANDLE readEvent() const noexcept { return readEvent_.get(); }
    [[nodiscard]] bool readInFlight() const noexcept { return readInFlight_; }

    // kWritten when the whole frame went into the pipe within kSendTimeoutMs.
    // A write that times out breaks the connection: whether the peer got
    // part of it cannot be told.
    [[nodiscard]] SendResult Send(const FrameHeader& header, const void* payload) noexcept;
    // Every write completes within Send, so nothing waits for the leader.
    [[nodiscard]] bool wantsWrite() const noexcept { return false; }
    [[nodiscard]] bool Flush() noexcept { return !broken(); }
    [[nodiscard]] bool broken() const noexcept { return broken_.load(); }
    // Ends the connection: cancels its I/O and, for a pipe a peer connected
    // to, disconnects the peer at once. The leader then sees it given up.
    void Break() noexcept;

private:
    // Peer: the connecting process or the name of the endpoint we opened, as
    // the reader takes them.
    template <typename... Peer>
    PipeConnection(UniqueHandle pipe, UniqueHandle readEvent, UniqueHandle writeEvent, bool accepted,
                   Peer... peer) noexcept;
    template <typename... Peer>
    [[nodiscard]] static std::shared_ptr<PipeConnection> Make(UniqueHandle pipe, bool accepted,
                                                              Peer... peer) noexcept;
    // The result of a read that ended the connection.
    [[nodiscard]] ReadResult Ended() const noexcept;

    // Takes a finished read of `got` bytes; moreData when the message goes on.
    [[nodiscard]] bool Take(DWORD got, bool moreData, const ReadContext& context) noexcept;

    static constexpr DWORD kReadChunkBytes = 64 * 1024;

    const UniqueHandle pipe_;
    const UniqueHandle readEvent_;
    const UniqueHandle writeEvent_;
    const bool accepted_;
    std::atomic<bool> broken_{false};
    FrameReader frames_;

    // Leader only.
    OVERLAPPED readOverlapped_{};
    bool readInFlight_ = false;
    std::unique_ptr<std::uint8_t[]> chunk_;
    bool complete_ = false;  // the pipe message ended where the packet does
    bool peerGone_ = false;  // the pipe ended in a round that also delivered
    bool waiting_ = false;   // chunk_ holds a header that waits for room for its message
    DWORD waitingGot_ = 0;
    bool waitingMoreData_ = false;

    std::mutex writeMutex_;
    OVERLAPPED writeOverlapped_{};
};

}  // namespace vantuipc
