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

#include "sim/ipc/posix/socket_endpoint.h"

namespace vantuipc {

Connection::Connection(UniqueFd fd, ProcessId peerProcess) noexcept
    : fd_(std::move(fd)), frames_(peerProcess), buffer_(new std::uint8_t[kBufferBytes]) {}

Connection::Connection(UniqueFd fd, std::string_view peer, const SocketEndpoint& own) noexcept
    : fd_(std::move(fd)), frames_(peer), own_(&own), buffer_(new std::uint8_t[kBufferBytes]) {}

Connection::~Connection() {
    // The kernel counts what the peer has not read yet, our hello among it.
    int unread = 0;
    if (own_ != nullptr && ::ioctl(fd_.get(), SIOCOUTQ, &unread) == 0 && unread > 0) {
        own_->NoteUnreadAtClose();
    }
}

bool Connection::HasPending() const noexcept {
    return frames_.complete() || end_ - begin_ >= kFrameHeaderBytes;
}

bool Connection::Parse(ChannelSink& sink, const Endpoint& endpoint, std::uint32_t channelType) noexcept {
    for (;;) {
        if (frames_.hasPacket()) {
            begin_ += frames_.Append(buffer_.get() + begin_, end_ - begin_);
            if (!frames_.complete() || !frames_.Offer(sink)) {
                break;
            }
            continue;
        }
        if (end_ - begin_ < kFrameHeaderBytes) {
            break;
        }
        FrameHeader header;
        if (!DecodeFrameHeader(buffer_.get() + begin_, &header)) {
            return false;
        }
        if (header.kind == FrameKind::kHello) {
            if (frames_.named()) {
                return false;  // refused before the rest of it arrives
            }
            if (end_ - begin_ < kFrameHeaderBytes + header.length) {
                break;
            }
            const std::string_view name(reinterpret_cast<const char*>(buffer_.get() + begin_ + kFrameHeaderBytes),
                                        header.length);
            if (!frames_.TakeHello(name, endpoint)) {
                return false;
            }
            begin_ += kFrameHeaderBytes + header.length;
            continue;
        }
        if (!frames_.BeginPacket(header, channelType)) {
            return false;
        }
        begin_ += kFrameHeaderBytes;
    }
    // Keep a partial header at the front so the next read can complete it.
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ > 0 && !frames_.hasPacket()) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    return true;
}

ReadResult Connection::DeliverPending(ChannelSink& sink, const Endpoint& endpoint,
                                      std::uint32_t channelType) noexcept {
    return Parse(sink, endpoint, channelType) ? ReadResult::kOpen : ReadResult::kClosed;
}

ReadResult Connection::Read(ChannelSink& sink, const Endpoint& endpoint, std::uint32_t channelType) noexcept {
    if (frames_.complete()) {
        return DeliverPending(sink, endpoint, channelType);  // the sink is still full
    }
    ssize_t got;
    if (frames_.hasPacket() && begin_ == end_) {
        // A large payload is read straight into its packet.
        got = ::read(fd_.get(), frames_.tail(), frames_.missing());
        if (got > 0) {
            frames_.Filled(static_cast<std::uint32_t>(got));
        }
    } else {
        if (end_ == kBufferBytes) {
            return DeliverPending(sink, endpoint, channelType);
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
    return DeliverPending(sink, endpoint, channelType);
}

bool Connection::Write(const FrameHeader& header, const void* payload,
                       std::chrono::steady_clock::time_point deadline) noexcept {
    std::uint8_t head[kFrameHeaderBytes];
    EncodeFrameHeader(header, head);
    iovec parts[2] = {{head, sizeof(head)}, {const_cast<void*>(payload), header.length}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = header.length > 0 ? 2 : 1;
    const std::size_t total = sizeof(head) + header.length;
    std::size_t sent = 0;

    std::lock_guard<std::mutex> lock(writeMutex_);
    bool timedOut = false;
    while (sent < total) {
        const ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            std::size_t skip = static_cast<std::size_t>(n);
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
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd writable{fd_.get(), POLLOUT, 0};
            if (left.count() > 0 && ::poll(&writable, 1, static_cast<int>(left.count()) + 1) >= 0 &&
                std::chrono::steady_clock::now() < deadline) {
                continue;
            }
            timedOut = true;
        }
        break;
    }
    if (sent == total) {
        return true;
    }
    // A peer that took nothing keeps its connection; anything else cannot be
    // framed any more.
    if (sent > 0 || !timedOut) {
        Break();
    }
    return false;
}

void Connection::Break() noexcept { ::shutdown(fd_.get(), SHUT_RDWR); }

}  // namespace vantuipc
