/*
 * Moves framed messages over one nonblocking stream socket, with separate paths for reading and
 * writing. Incoming bytes land in a fixed buffer, or straight in the packet being filled, and
 * Parse steps through them, passing frames to the reader and messages on to the sink; a step that
 * lacks bytes or room leaves its place in begin_, so the next call resumes there. Outgoing frames
 * go directly to the socket, and what it refuses is queued under writeMutex_. The two paths meet
 * only in atomics such as broken_ and in the socket itself, which Break shuts down so that the
 * reader notices.
 */
#include "sim/ipc/posix/connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/ipc/posix/endpoint.h"

namespace vantu::ipc {

// own_ stays null here, which marks a connection the peer made: Refuse may send a refusal on it,
// and the destructor reports nothing.
Connection::Connection(UniqueFd fd, ProcessId peerProcess, std::shared_ptr<OutboundBudget> budget) noexcept
    : fd_(std::move(fd)), frames_(peerProcess), buffer_(new std::uint8_t[kBufferBytes]), outbound_(std::move(budget)) {}

Connection::Connection(UniqueFd fd, std::string_view peer, ProcessId process, std::shared_ptr<OutboundBudget> budget,
                       const SocketEndpoint& own) noexcept
    : fd_(std::move(fd)),
      frames_(peer, process),
      own_(&own),
      buffer_(new std::uint8_t[kBufferBytes]),
      outbound_(std::move(budget)) {}

Connection::~Connection() {
    // The kernel counts what the peer has not read yet, our hello among it;
    // the outbound queue holds what it has not even been given. A peer that
    // has read our hello may not have checked it yet: only one that wrote
    // back has certainly taken it.
    int unread = 0;
    // The tests run from cheapest to dearest, so the kernel is asked only when the peer has
    // written back and nothing is queued. A failing ioctl counts as nothing unread.
    if (own_ != nullptr && (!heard_.load(std::memory_order_acquire) || !outbound_.empty() ||
                            (::ioctl(fd_.get(), SIOCOUTQ, &unread) == 0 && unread > 0))) {
        own_->NoteNameStillChecked();
    }
}

bool Connection::HasPending() const noexcept {
    return frames_.complete() || end_ - begin_ >= kFrameHeaderBytes;
}

// Runs steps until one stops or closes. waiting_ is cleared first because each pass tries the
// header at begin_ afresh, and TakeFrame sets it again if there is still no room.
bool Connection::Parse(const ReadContext& context, bool* progressed) noexcept {
    waiting_ = false;
    for (;;) {
        Parsed step = Parsed::kGoOn;
        if (frames_.inBody()) {
            step = TakeBody(context, progressed);
        } else if (frames_.lastWordsSpent()) {
            LeaveRestUnread(context);
            return false;
        } else {
            step = TakeFrame(context, progressed);
        }
        if (step == Parsed::kClosed) {
            return false;
        }
        if (step == Parsed::kStop) {
            break;
        }
    }
    // Keep a partial header at the front so the next read can complete it.
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ > 0 && !frames_.inBody()) {
        // For example, with begin_ at 16380 and end_ at 16384, the 4 bytes left move to the front
        // and end_ becomes 4, which frees 16380 bytes; without the move the buffer would count as
        // full. The ranges may overlap, hence memmove.
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    return true;
}

Connection::Parsed Connection::TakeBody(const ReadContext& context, bool* progressed) noexcept {
    const std::size_t took = frames_.Append(buffer_.get() + begin_, end_ - begin_);
    begin_ += took;
    *progressed = *progressed || took > 0;
    if (!frames_.hasPacket()) {
        // Still in the body: more of a dropped response to come.
        return frames_.inBody() ? Parsed::kStop : Parsed::kGoOn;
    }
    // A complete message the sink has no room for stays in the reader. The next Parse comes back
    // here, appends nothing new and offers it again.
    if (!frames_.complete() || !frames_.Offer(context.sink)) {
        return Parsed::kStop;
    }
    *progressed = true;
    return Parsed::kGoOn;
}

void Connection::LeaveRestUnread(const ReadContext& context) noexcept {
    // Counted, not read: what the peer left costs the kernel's count.
    int unread = 0;
    if (::ioctl(fd_.get(), SIOCINQ, &unread) != 0 || unread < 0) {
        unread = 0;
    }
    // With 300 bytes buffered and 700 in the kernel, 1000 are reported. If the ioctl fails, only
    // the buffered ones count.
    const std::size_t left = end_ - begin_ + static_cast<std::size_t>(unread);
    if (left > 0) {
        frames_.LeaveUnread(left, context);
    }
}

// begin_ moves past a header only once its frame has been accepted, so every kStop leaves the
// header in place to be decoded again.
Connection::Parsed Connection::TakeFrame(const ReadContext& context, bool* progressed) noexcept {
    if (end_ - begin_ < kFrameHeaderBytes) {
        return Parsed::kStop;
    }
    FrameHeader header;
    if (!DecodeFrameHeader(buffer_.get() + begin_, &header)) {
        frames_.RefuseHeader(buffer_.get() + begin_, end_ - begin_, context);
        return Parsed::kClosed;
    }
    if (header.kind == FrameKind::kRefusal) {
        frames_.TakeRefusal(header, context);
        return Parsed::kClosed;
    }
    if (header.kind == FrameKind::kHello) {
        if (frames_.named()) {
            // Refused before the rest of it arrives: a second hello is one.
            (void)frames_.TakeHello({}, context);
            return Parsed::kClosed;
        }
        // The name is viewed in place in the buffer, so the hello has to be there whole before it
        // is taken.
        if (end_ - begin_ < kFrameHeaderBytes + header.length) {
            return Parsed::kStop;
        }
        const std::string_view name(reinterpret_cast<const char*>(buffer_.get() + begin_ + kFrameHeaderBytes),
                                    header.length);
        if (!frames_.TakeHello(name, context)) {
            return Parsed::kClosed;
        }
        begin_ += kFrameHeaderBytes + header.length;
        *progressed = true;
        return Parsed::kGoOn;
    }
    const FrameReader::Begin begun = frames_.BeginPacket(header, context);
    if (begun == FrameReader::Begin::kRefused) {
        return Parsed::kClosed;
    }
    if (begun == FrameReader::Begin::kWaiting) {
        // Tells Read to leave the socket alone and retry this header, so the kernel holds the
        // peer's further bytes meanwhile.
        waiting_ = true;
        return Parsed::kStop;
    }
    begin_ += kFrameHeaderBytes;
    *progressed = true;
    return Parsed::kGoOn;
}

ReadResult Connection::DeliverPending(const ReadContext& context, bool* progressed) noexcept {
    return Parse(context, progressed) ? ReadResult::kOpen : ReadResult::kClosed;
}

ReadResult Connection::Read(const ReadContext& context) noexcept {
    bool progressed = false;
    // Besides sparing the buffer, this keeps a complete packet away from the direct read below:
    // with nothing missing, that read would ask for 0 bytes, return 0 and pass for a hang-up.
    if (frames_.complete() || waiting_) {
        return DeliverPending(context, &progressed);  // the sink still has no room
    }
    ssize_t got;
    if (frames_.hasPacket() && begin_ == end_) {
        // A large payload is read straight into its packet.
        got = ::read(fd_.get(), frames_.tail(), frames_.missing());
        if (got > 0) {
            frames_.Filled(static_cast<std::uint32_t>(got));
        }
    } else {
        // A full buffer would likewise make a read of size 0, which looks like end of stream.
        if (end_ == kBufferBytes) {
            return DeliverPending(context, &progressed);
        }
        got = ::read(fd_.get(), buffer_.get() + end_, kBufferBytes - end_);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
        }
    }
    if (got == 0) {
        return ReadResult::kClosed;
    }
    if (got < 0) {
        return errno == EAGAIN || errno == EINTR ? ReadResult::kOpen : ReadResult::kClosed;
    }
    // Set before parsing, so any bytes count, even a refusal. It pairs with the acquire load in
    // the destructor.
    heard_.store(true, std::memory_order_release);
    return DeliverPending(context, &progressed);
}

SendResult Connection::Send(const FrameHeader& header, const void* payload) noexcept {
    std::uint8_t head[kFrameHeaderBytes];
    EncodeFrameHeader(header, head);
    iovec parts[2] = {{head, sizeof(head)}, {const_cast<void*>(payload), header.length}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = header.length > 0 ? 2 : 1;
    const std::size_t total = sizeof(head) + header.length;

    // Held from the flush to the push, so that frames of two senders never interleave. Older
    // queued bytes are tried first, which means a sending thread drains the queue too, not just
    // the leader.
    base::MutexLock lock(writeMutex_);
    if (broken() || !FlushLocked()) {
        return SendResult::kBroken;
    }
    // Room for all of it, before any of it goes, so that a full budget
    // leaves the stream whole for a later try.
    if (!outbound_.Reserve(total)) {
        return SendResult::kBudgetFull;
    }
    std::size_t sent = 0;
    // Frames keep their order: while older ones wait, this one waits behind them.
    while (outbound_.empty() && sent < total) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        const ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                break;
            }
            // Nothing will be queued, so the whole reservation goes back, including the part
            // already sent.
            outbound_.Release(total);
            broken_.store(true, std::memory_order_release);
            return SendResult::kBroken;
        }
        sent += static_cast<std::size_t>(n);
        std::size_t skip = static_cast<std::size_t>(n);
        // Advances the parts past what was taken. If the header and 40 bytes of a 100-byte payload
        // went out, the first part is used up and the second now starts at byte 40 with 60 left.
        while (skip > 0 && message.msg_iovlen > 0) {
            const std::size_t step = std::min(skip, message.msg_iov->iov_len);
            message.msg_iov->iov_base = static_cast<std::uint8_t*>(message.msg_iov->iov_base) + step;
            message.msg_iov->iov_len -= step;
            skip -= step;
            if (message.msg_iov->iov_len == 0) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    // Only the bytes sent are given back; the remainder stays reserved for the queue, which gets
    // the frame from offset sent onwards.
    outbound_.Release(sent);
    if (sent == total) {
        return SendResult::kWritten;
    }
    if (!outbound_.Push(header, payload, sent)) {
        return SendResult::kOverflow;
    }
    queued_.store(outbound_.bytes(), std::memory_order_relaxed);
    wantsWrite_.store(true, std::memory_order_release);
    return SendResult::kQueued;
}

bool Connection::FlushLocked() noexcept {
    while (!outbound_.empty()) {
        const ssize_t n = ::send(fd_.get(), outbound_.front(), outbound_.frontSize(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outbound_.Consume(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            break;
        }
        broken_.store(true, std::memory_order_release);
        return false;
    }
    // Both mirrors are refreshed after every successful flush, since queuedBytes and wantsWrite
    // read them without the lock.
    queued_.store(outbound_.bytes(), std::memory_order_relaxed);
    wantsWrite_.store(!outbound_.empty(), std::memory_order_release);
    return true;
}

bool Connection::Flush() noexcept {
    base::MutexLock lock(writeMutex_);
    return !broken() && FlushLocked();
}

void Connection::CutOff(std::uint32_t channelType) noexcept {
    {
        base::MutexLock lock(writeMutex_);
        outbound_.Discard([&](const FrameHeader& header) {
            const bool response = header.kind == FrameKind::kResponse;
            ReportDrop(TrafficEvent::Kind::kNotSent, channelType, frames_.peer(),
                       response ? header.respondsTo : header.requestId, response, header.length,
                       DropReason::kPeerNotReading);
        });
        queued_.store(0, std::memory_order_relaxed);
        wantsWrite_.store(false, std::memory_order_release);
    }
    Break();
}

void Connection::EndWith(Refusal refusal) noexcept {
    // The refusal has to go first: after Break, broken_ is set and the socket is shut for writing,
    // so Refuse would send nothing.
    Refuse(refusal);
    Break();
}

void Connection::Refuse(Refusal refusal) noexcept {
    base::MutexLock lock(writeMutex_);
    // With older bytes still queued, a refusal sent now would overtake them and could land inside
    // a half-written frame, so it is skipped and the peer sees just the end of the stream.
    if (own_ == nullptr && !broken() && outbound_.empty()) {
        std::uint8_t head[kFrameHeaderBytes];
        EncodeFrameHeader({FrameKind::kRefusal, static_cast<std::int32_t>(refusal), 0, 0}, head);
        // Not taken whole, it is not sent at all: the close still tells.
        (void)!::send(fd_.get(), head, sizeof(head), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::shutdown(fd_.get(), SHUT_WR);
}

void Connection::Break() noexcept {
    // Shutting down rather than closing keeps the descriptor number taken while other threads may
    // still use it; the leader's next read finds the end of the stream.
    broken_.store(true, std::memory_order_release);
    ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace vantu::ipc
