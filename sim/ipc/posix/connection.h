// One stream connection to a peer endpoint, used in both directions. The
// stream is cut into frames here; the frames become packets in the reader.
// What the socket does not take at once waits in the outbound queue until
// the leader sees the socket writable.
//
// Threading: the channel transport makes it and shares it by shared_ptr. Only
// the thread leading the channel's wait reads (Read, DeliverPending) and
// flushes; any thread sends, one at a time under the write lock, and any
// thread may ask the reader for the peer's name.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "sim/base/thread_annotations.h"
#include "sim/ipc/core/endpoint.h"
#include "sim/ipc/core/frame_reader.h"
#include "sim/ipc/core/outbound_queue.h"
#include "sim/ipc/core/peer_channel_io.h"
#include "sim/ipc/frame.h"
#include "sim/ipc/posix/os_handle.h"

namespace vantu::ipc {

class SocketEndpoint;

class Connection {
public:
    // An accepted connection learns its peer from the hello; peerProcess is
    // the connecting process as the kernel reports it.
    Connection(UniqueFd fd, ProcessId peerProcess, std::shared_ptr<OutboundBudget> budget) noexcept;
    // A connection we made to the named endpoint, held by the process; our
    // endpoint outlives it, and learns whether the peer may still check our
    // name when it closes: it had bytes to read, or never wrote back.
    Connection(UniqueFd fd, std::string_view peer, ProcessId process, std::shared_ptr<OutboundBudget> budget,
               const SocketEndpoint& own) noexcept;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] int fd() const noexcept { return fd_.get(); }
    [[nodiscard]] const FrameReader& frames() const noexcept { return frames_; }
    [[nodiscard]] FrameReader& frames() noexcept { return frames_; }

    // Reads what the socket has and hands every complete message to the
    // sink. kClosed when the peer hung up, the read failed or a frame was
    // malformed; the caller then drops the connection.
    [[nodiscard]] ReadResult Read(const ReadContext& context) noexcept;
    // Hands on what an earlier Read kept back while the sink had no room;
    // *progressed tells whether anything moved.
    [[nodiscard]] ReadResult DeliverPending(const ReadContext& context, bool* progressed) noexcept;
    // Bytes already read wait for room in the sink: reading more would not help.
    [[nodiscard]] bool HasPending() const noexcept;
    // Leader: the peer hung up and its process has ended; what it left is
    // read only up to its last messages.
    void NoteHangUp() noexcept { frames_.NoteHangUp(); }

    // Writes what the socket takes now and queues the rest; never waits.
    [[nodiscard]] SendResult Send(const FrameHeader& header, const void* payload) noexcept;
    // What the queue holds; any thread.
    [[nodiscard]] std::size_t queuedBytes() const noexcept { return queued_.load(std::memory_order_relaxed); }
    // Ends a connection whose peer does not read: throws away what waits
    // for it, reporting each message dropped, and breaks it. Any thread.
    void CutOff(std::uint32_t channelType) noexcept;
    // Leader: the queue has bytes for the socket.
    [[nodiscard]] bool wantsWrite() const noexcept { return wantsWrite_.load(std::memory_order_acquire); }
    // Leader: writes what the socket takes of the queue; false once broken.
    [[nodiscard]] bool Flush() noexcept;
    [[nodiscard]] bool broken() const noexcept { return broken_.load(std::memory_order_acquire); }
    // Ends the connection in both directions; the leader then sees it close.
    void Break() noexcept;
    // Breaks a connection the peer made, first telling the peer why, when
    // nothing of ours waits before it and the socket takes it at once.
    void EndWith(Refusal refusal) noexcept;
    // Tells the peer of a connection it made and that was never adopted why,
    // and ends our writing only, so that its frames still find the
    // connection open until it is closed.
    void Refuse(Refusal refusal) noexcept;

private:
    // Cuts the buffered bytes into frames; false on a malformed frame.
    [[nodiscard]] bool Parse(const ReadContext& context, bool* progressed) noexcept;
    // What a step of Parse leaves it to do: take the next step, stop until
    // more bytes or room come, or end the connection.
    enum class Parsed { kGoOn, kStop, kClosed };
    // Hands the buffered bytes to the message whose body is being read.
    [[nodiscard]] Parsed TakeBody(const ReadContext& context, bool* progressed) noexcept;
    // Once a peer that ended has had its last messages, reports the rest it
    // left, buffered or still in the kernel, without reading it.
    void LeaveRestUnread(const ReadContext& context) noexcept;
    // Takes the frame whose header is at the front of the buffer.
    [[nodiscard]] Parsed TakeFrame(const ReadContext& context, bool* progressed) noexcept;
    // Under the write lock.
    [[nodiscard]] bool FlushLocked() noexcept VANTU_REQUIRES(writeMutex_);

    static constexpr std::size_t kBufferBytes = 16 * 1024;

    const UniqueFd fd_;
    FrameReader frames_;
    const SocketEndpoint* const own_ = nullptr;
    std::atomic<bool> broken_{false};
    // The peer has written to us: the accepting side writes only once it has
    // taken the connecting side's hello.
    std::atomic<bool> heard_{false};

    // Leader only.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool waiting_ = false;  // a header at begin_ waits for room for its message

    base::Mutex writeMutex_;
    OutboundQueue outbound_ VANTU_GUARDED_BY(writeMutex_);
    std::atomic<bool> wantsWrite_{false};
    std::atomic<std::size_t> queued_{0};  // outbound_.bytes(), for any thread
};

}  // namespace vantu::ipc
