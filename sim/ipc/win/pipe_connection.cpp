/*
 * Moves frames over one message-mode pipe with overlapped I/O. Pump loops on the leader: it starts
 * or finishes a read, gives the bytes to Take, which checks them against the frame header and
 * feeds frames_, and then offers the finished packet to the sink. The loop ends when a read is
 * pending, room is lacking or the connection is over. Send writes from other threads with its own
 * event and buffer; what it shares with the reader is the pipe handle and broken_, which Break
 * sets.
 */
#include "sim/ipc/win/pipe_connection.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sim/ipc/ipc_limits.h"


namespace vantuipc {
namespace {

// Must not run while an operation still uses the structure, as the system writes its result there.
void Rearm(OVERLAPPED& overlapped, HANDLE event) noexcept {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
}

}  // namespace

// The constructor cannot report a failure, so chunk_ may be null afterwards; Make checks it before
// handing the connection out.
template <typename... Peer>
PipeConnection::PipeConnection(UniqueHandle pipe, UniqueHandle readEvent, UniqueHandle writeEvent, bool accepted,
                               Peer... peer) noexcept
    : pipe_(std::move(pipe)),
      readEvent_(std::move(readEvent)),
      writeEvent_(std::move(writeEvent)),
      accepted_(accepted),
      frames_(peer...),
      chunk_(new (std::nothrow) std::uint8_t[kReadChunkBytes]) {}

template <typename... Peer>
std::shared_ptr<PipeConnection> PipeConnection::Make(UniqueHandle pipe, bool accepted, Peer... peer) noexcept {
    // Manual-reset events, as overlapped I/O on one handle from several
    // threads requires.
    UniqueHandle readEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle writeEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pipe.valid() || !readEvent.valid() || !writeEvent.valid()) {
        return nullptr;
    }
    std::shared_ptr<PipeConnection> connection(new (std::nothrow) PipeConnection(
        std::move(pipe), std::move(readEvent), std::move(writeEvent), accepted, peer...));
    return connection != nullptr && connection->chunk_ != nullptr ? connection : nullptr;
}

// Writes complete within Send here, so the channel's outbound budget is not
// drawn on.
std::shared_ptr<PipeConnection> PipeConnection::Accepted(UniqueHandle pipe, ProcessId peerProcess,
                                                         std::shared_ptr<OutboundBudget>) noexcept {
    return Make(std::move(pipe), true, peerProcess);
}

std::shared_ptr<PipeConnection> PipeConnection::Opened(UniqueHandle pipe, std::string_view peer, ProcessId process,
                                                       std::shared_ptr<OutboundBudget>) noexcept {
    return Make(std::move(pipe), false, peer, process);
}

PipeConnection::~PipeConnection() {
    // This runs before the members are destroyed, so the pipe, the structure and the read buffer
    // still exist while the cancelled read finishes.
    if (readInFlight_) {
        DWORD ignored = 0;
        ::CancelIoEx(pipe_.get(), &readOverlapped_);
        (void)::GetOverlappedResult(pipe_.get(), &readOverlapped_, &ignored, TRUE);
    }
}

// False means the frame was malformed or refused, and Pump then ends the connection. As one pipe
// message is one frame, moreData has to agree with what the header's length leaves open.
bool PipeConnection::Take(DWORD got, bool moreData, const ReadContext& context) noexcept {
    waiting_ = false;
    if (frames_.inBody() && !frames_.hasPacket()) {
        // The rest of a response nobody awaited, read into the chunk and dropped.
        (void)frames_.Append(chunk_.get(), got);
        // The message must end exactly where the dropped body does, neither earlier nor later.
        return moreData == frames_.inBody();
    }
    if (!frames_.hasPacket()) {
        FrameHeader header;
        // This check also keeps the subtraction below from wrapping: 116 bytes leave a body of
        // 100, but 10 bytes would underflow.
        if (got < kFrameHeaderBytes || !DecodeFrameHeader(chunk_.get(), &header)) {
            return false;
        }
        const DWORD body = got - static_cast<DWORD>(kFrameHeaderBytes);
        if (header.kind == FrameKind::kHello) {
            // A hello comes in a message of its own.
            if (moreData || body != header.length) {
                return false;
            }
            return frames_.TakeHello(
                std::string_view(reinterpret_cast<const char*>(chunk_.get() + kFrameHeaderBytes), body),
                context.endpoint);
        }
        if (body > header.length) {
            return false;
        }
        switch (frames_.BeginPacket(header, context)) {
            case FrameReader::Begin::kRefused:
                return false;
            // The header and the first body bytes stay in chunk_. Pump calls Take again with these
            // saved values, and starts no read before that, since it would overwrite them.
            case FrameReader::Begin::kWaiting:
                waiting_ = true;
                waitingGot_ = got;
                waitingMoreData_ = moreData;
                return true;
            case FrameReader::Begin::kStarted:
                break;
        }
        (void)frames_.Append(chunk_.get() + kFrameHeaderBytes, body);  // all of it, as body fits the packet
        if (!frames_.hasPacket()) {
            return moreData == frames_.inBody();  // a response nobody awaited
        }
    } else {
        // These bytes are already in place, as Pump read them straight into the packet; just their
        // count is missing.
        frames_.Filled(got);
    }
    if (moreData) {
        return !frames_.complete();  // a message longer than its header says is malformed
    }
    // The message is over, so a packet still short of bytes makes this false and ends the
    // connection.
    complete_ = frames_.complete();
    return complete_;
}

// A read cancelled by Break fails much like one whose peer left; broken_ tells the two apart.
ReadResult PipeConnection::Ended() const noexcept {
    return broken_.load() ? ReadResult::kGivenUp : ReadResult::kClosed;
}

ReadResult PipeConnection::Pump(const ReadContext& context, bool* delivered) noexcept {
    ChannelSink& sink = context.sink;
    *delivered = false;
    // What the peer sent before it went is reported before its going.
    auto closed = [&] {
        // The caller learns of the delivery now, and peerGone_ makes the next Pump report the end.
        if (*delivered) {
            peerGone_ = true;
            return ReadResult::kOpen;
        }
        return Ended();
    };
    for (;;) {
        // A broken connection ends at once, even with a complete packet still waiting for the
        // sink.
        if (broken_.load() || (peerGone_ && !complete_)) {
            return Ended();
        }
        if (waiting_) {
            if (!Take(waitingGot_, waitingMoreData_, context)) {
                return closed();
            }
            if (waiting_) {
                return ReadResult::kOpen;  // until a fetch or a release makes room
            }
            continue;
        }
        if (complete_) {
            if (!frames_.Offer(sink)) {
                return ReadResult::kOpen;  // kept until a fetch makes room
            }
            complete_ = false;
            *delivered = true;
        }
        // With the queue full nothing more is read, so the pipe fills and the
        // peer's sends time out instead of piling up here.
        if (!sink.HasRoom()) {
            return ReadResult::kOpen;
        }
        if (!readInFlight_) {
            void* target = chunk_.get();
            DWORD size = kReadChunkBytes;
            // The rest of a long message skips the chunk. With a length of 100000, the first read
            // of 65536 bytes carries 65520 of the body, and the next asks for the missing 34480
            // directly in the packet.
            if (frames_.hasPacket()) {
                target = frames_.tail();
                size = frames_.missing();
            }
            Rearm(readOverlapped_, readEvent_.get());
            if (!::ReadFile(pipe_.get(), target, size, nullptr, &readOverlapped_)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_IO_PENDING) {
                    readInFlight_ = true;
                    return ReadResult::kOpen;
                }
                // ERROR_MORE_DATA is a finished read that filled its buffer. It goes on to
                // GetOverlappedResult like a read that succeeded at once, so both take the same
                // path as a pending one.
                if (error != ERROR_MORE_DATA) {
                    return closed();
                }
            }
            readInFlight_ = true;
        }
        DWORD got = 0;
        // Does not wait: an unfinished read stays in flight and a later Pump picks it up here.
        const BOOL done = ::GetOverlappedResult(pipe_.get(), &readOverlapped_, &got, FALSE);
        const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE) {
            return ReadResult::kOpen;
        }
        readInFlight_ = false;
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) {
            return closed();
        }
        if (!Take(got, error == ERROR_MORE_DATA, context)) {
            return closed();
        }
    }
}


SendResult PipeConnection::Send(const FrameHeader& header, const void* payload) noexcept {
    if (broken_.load()) {
        return SendResult::kBroken;
    }
    // Taken before the write lock, so time spent behind another sender counts against this send
    // too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
    const DWORD size = static_cast<DWORD>(kFrameHeaderBytes) + header.length;
    // Header and payload share one buffer because each write makes one pipe message; two writes
    // would reach the peer as two messages.
    std::unique_ptr<std::uint8_t[]> frame(new (std::nothrow) std::uint8_t[size]);
    if (frame == nullptr) {
        return SendResult::kBroken;
    }
    std::uint8_t head[kFrameHeaderBytes];
    EncodeFrameHeader(header, head);
    std::memcpy(frame.get(), head, sizeof(head));
    if (header.length > 0) {
        std::memcpy(frame.get() + kFrameHeaderBytes, payload, header.length);
    }

    std::lock_guard<std::mutex> lock(writeMutex_);
    // Needs the write lock, as all senders use the same structure and event.
    Rearm(writeOverlapped_, writeEvent_.get());
    if (!::WriteFile(pipe_.get(), frame.get(), size, nullptr, &writeOverlapped_) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        return SendResult::kBroken;  // the peer has gone; the leader's read reports it
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool timedOut = ::WaitForSingleObject(writeEvent_.get(), left.count() <= 0 ? 0 : static_cast<DWORD>(left.count())) != WAIT_OBJECT_0;
    if (timedOut) {
        ::CancelIoEx(pipe_.get(), &writeOverlapped_);
    }
    // Waits for the cancel too, so the frame buffer outlives the write.
    DWORD written = 0;
    // Checked before timedOut: a write that finished just before the cancel took hold still counts
    // as written, and the connection stays up.
    if (::GetOverlappedResult(pipe_.get(), &writeOverlapped_, &written, TRUE) && written == size) {
        return SendResult::kWritten;
    }
    if (timedOut) {
        Break();
    }
    return SendResult::kBroken;
}

// Takes no lock, so Send can call it while holding writeMutex_. broken_ is set before the cancel,
// so that a leader woken by its cancelled read already finds it and reports kGivenUp, not kClosed.
void PipeConnection::Break() noexcept {
    broken_.store(true);
    ::CancelIoEx(pipe_.get(), nullptr);
    // Disconnecting belongs to the server end of a pipe, which is the end an accepted connection
    // holds.
    if (accepted_) {
        (void)::DisconnectNamedPipe(pipe_.get());  // the peer sees the end now, not when the handle closes
    }
}

}  // namespace vantuipc
