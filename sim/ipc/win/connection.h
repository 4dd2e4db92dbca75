// One message-mode pipe to a peer endpoint, used in both directions: each
// pipe message is one frame, a 16-byte header and its payload.
//
// Reads finish on the channel's completion port, so one wait covers every
// connection however many there are. Writes never wait: each goes to the
// pipe at once, and what the peer has not read yet stays in flight with the
// system, up to the outbound bounds per connection and per channel; a write
// past them is refused as an overflow, since a peer that reads nothing must
// not make the writer wait. Writes tell no completion port; whoever writes
// next, or the leader now and then, frees those that have finished.
//
// Threading: the channel transport makes it and shares it by shared_ptr.
// Only the thread leading the channel's wait reads (StartRead, ReadDone,
// Advance) and uses the reader's non-const side; a read in flight keeps the
// connection alive until the leader takes its completion. Any thread writes,
// one at a time under the write lock; Break runs on any thread, and any
// thread may ask the reader for the peer's name and process.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

#include "sim/base/thread_annotations.h"
#include "sim/ipc/core/channel_io.h"
#include "sim/ipc/core/endpoint.h"
#include "sim/ipc/core/frame_reader.h"
#include "sim/ipc/core/outbound_queue.h"
#include "sim/ipc/core/peer_channel_io.h"
#include "sim/ipc/frame.h"
#include "sim/ipc/win/os_handle.h"

namespace vantu::ipc {

class PipeConnection : public std::enable_shared_from_this<PipeConnection> {
public:
    // A pipe instance a peer connected to; it learns the peer from the hello.
    // peerProcess is the connecting process as the pipe reports it. Writes
    // draw on the channel's outbound budget.
    [[nodiscard]] static std::shared_ptr<PipeConnection> Accepted(UniqueHandle pipe, ProcessId peerProcess,
                                                                  std::shared_ptr<OutboundBudget> budget) noexcept;
    // A pipe we opened to the named endpoint, held by the process.
    [[nodiscard]] static std::shared_ptr<PipeConnection> Opened(UniqueHandle pipe, std::string_view peer,
                                                                ProcessId process,
                                                                std::shared_ptr<OutboundBudget> budget) noexcept;

    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;
    // Cancels the writes still in flight and waits for them, so the system
    // reads from nothing that is gone.
    ~PipeConnection();

    [[nodiscard]] const FrameReader& frames() const noexcept { return frames_; }
    [[nodiscard]] FrameReader& frames() noexcept { return frames_; }

    // The connection whose read the overlapped structure of a completion
    // belongs to; the port brings only reads and the channel's own connects.
    [[nodiscard]] static PipeConnection* OfRead(OVERLAPPED* overlapped) noexcept;

    // How a connection stands after the leader advanced it.
    enum class Step {
        kReading,      // a read is in flight; its completion comes to the port
        kNeedsRoom,    // a message waits for room in the queue
        kNeedsBudget,  // a large message waits for room in the receive budget
        // Dropped: the peer went away or broke the format, or this side
        // broke the connection. Either way its peer is reported gone, as one
        // that let its writes pile up must learn at once.
        kEnded,
    };

    // Leader only: starts a read; false when the pipe has ended, and then no
    // completion comes.
    [[nodiscard]] bool StartRead() noexcept;
    // Leader only: takes the completion of the read in flight and gives back
    // the reference the read held.
    [[nodiscard]] std::shared_ptr<PipeConnection> ReadDone() noexcept;
    // Leader only: takes what the finished read brought as far as it goes,
    // handing at most one message to the sink, so that peers with data take
    // turns. *delivered tells whether it did.
    [[nodiscard]] Step Advance(const ReadContext& context, bool* delivered) noexcept;

    // Hands one frame to the pipe without waiting. kWritten also when the
    // pipe holds it in flight until the peer reads: the system has taken it
    // and needs nobody to write more of it. kOverflow when it would pass the
    // outbound bounds; the caller then gives the peer up.
    [[nodiscard]] SendResult Send(const FrameHeader& header, const void* payload) noexcept;
    // What the writes in flight hold; any thread.
    [[nodiscard]] std::size_t queuedBytes() const noexcept { return queued_.load(std::memory_order_relaxed); }
    // Ends a connection whose peer does not read: cancels what it has not
    // read, reporting each message dropped, and breaks it. Any thread.
    void CutOff(std::uint32_t channelType) noexcept;
    // Writes in flight that the peer has not read yet; any thread.
    [[nodiscard]] bool wantsWrite() const noexcept { return writesInFlight_.load(std::memory_order_acquire); }
    // Frees the writes the peer has read; false once the connection has
    // ended. Any thread.
    [[nodiscard]] bool Flush() noexcept;
    // Ends the connection: cancels its I/O and, for a pipe a peer connected
    // to, disconnects the peer at once. The leader then sees it ended.
    void Break() noexcept;
    // Breaks it as eviction does. A disconnect throws away what the peer has
    // not read, so no refusal goes first: the peer learns only of the end.
    void EndWith(Refusal) noexcept { Break(); }
    [[nodiscard]] bool broken() const noexcept { return broken_.load(); }

private:
    struct ReadSlot {
        OVERLAPPED overlapped;  // first, so the port's pointer finds the slot
        PipeConnection* owner;
    };
    struct PendingWrite;
    enum class Stage { kIdle, kReading, kHeadRead, kComplete };

    template <typename... Peer>
    PipeConnection(UniqueHandle pipe, UniqueHandle readEvent, UniqueHandle writeEvent, bool accepted,
                   std::shared_ptr<OutboundBudget> budget, Peer... peer) noexcept;
    template <typename... Peer>
    [[nodiscard]] static std::shared_ptr<PipeConnection> Make(UniqueHandle pipe, bool accepted,
                                                              std::shared_ptr<OutboundBudget> budget,
                                                              Peer... peer) noexcept;
    // The head read holds a frame header: takes a hello or starts a message.
    [[nodiscard]] Step TakeHead(const ReadContext& context) noexcept;
    void CollectWritesLocked() noexcept VANTU_REQUIRES(writeMutex_);

    // A hello and most requests and replies fit in one read; the rest of a
    // longer message is read straight into its packet, a chunk per turn, so
    // a peer's large message holds the others up by a chunk at a time.
    static constexpr DWORD kHeadBytes = 1024;
    static constexpr DWORD kBodyChunkBytes = 64 * 1024;

    const UniqueHandle pipe_;
    const UniqueHandle readEvent_;
    const UniqueHandle writeEvent_;
    const bool accepted_;
    const std::shared_ptr<OutboundBudget> budget_;
    std::atomic<bool> broken_{false};
    FrameReader frames_;

    // Leader only.
    ReadSlot read_{};
    std::shared_ptr<PipeConnection> readHold_;  // this, while a read is in flight
    Stage stage_ = Stage::kIdle;
    DWORD got_ = 0;           // bytes the finished read brought
    bool moreData_ = false;   // the pipe message goes on after them
    bool failed_ = false;     // the finished read ended the pipe or broke the format
    std::uint8_t head_[kHeadBytes];

    base::Mutex writeMutex_;
    std::deque<std::unique_ptr<PendingWrite>> writes_ VANTU_GUARDED_BY(writeMutex_);  // in flight, oldest first
    std::size_t writeBytes_ VANTU_GUARDED_BY(writeMutex_) = 0;                        // what they hold
    bool budgetReturned_ VANTU_GUARDED_BY(writeMutex_) = false;  // CutOff gave their room back
    std::atomic<bool> writesInFlight_{false};           // !writes_.empty(), for any thread
    std::atomic<std::size_t> queued_{0};                // writeBytes_, for any thread
};

}  // namespace vantu::ipc
