// Raw connections on the socket transport (docs/protocol.md):
// <folder>/<endpoint>.<type>.sock.
#include "tests/hostile/wire_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vantu::hostile {

struct WireHandle {
    int fd = -1;
};

void WireHandleDeleter::operator()(WireHandle* handle) const noexcept {
    if (handle->fd >= 0) {
        ::close(handle->fd);
    }
    delete handle;
}

std::unique_ptr<WireConnection> WireConnection::Open(const std::string& endpoint, std::uint32_t channelType) {
    const char* folder = std::getenv("VANTU_IPC_DIR");
    const std::string path =
        std::string(folder != nullptr ? folder : "") + "/" + endpoint + "." + std::to_string(channelType) + ".sock";
    sockaddr_un address{};
    // The path must leave room for the terminating zero, which the zeroed address supplies: with a
    // sun_path of 108 bytes, 107 characters pass and 108 are refused.
    if (folder == nullptr || path.size() >= sizeof address.sun_path) {
        return nullptr;
    }
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    std::unique_ptr<WireHandle, WireHandleDeleter> handle(new WireHandle);
    handle->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The socket is already non-blocking, so a full backlog makes connect fail and Open return
    // null instead of waiting. The handle closes the descriptor on that path.
    if (handle->fd < 0 ||
        ::connect(handle->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return nullptr;
    }
    return std::unique_ptr<WireConnection>(new WireConnection(std::move(handle)));
}

// Returns the bytes the socket took, 0 when it can take none now, or -1 when the connection
// failed. The pending offset is not advanced here. MSG_NOSIGNAL turns a closed peer into an error
// instead of SIGPIPE.
long WireConnection::WriteSome(Pending& pending) noexcept {
    const ssize_t sent = ::send(m_handle->fd, pending.bytes->data() + pending.offset,
                                pending.bytes->size() - pending.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
        return static_cast<long>(sent);
    }
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

long WireConnection::ReadSome(char* buffer, std::size_t size) noexcept {
    const ssize_t got = ::recv(m_handle->fd, buffer, size, MSG_DONTWAIT);
    if (got > 0) {
        return static_cast<long>(got);
    }
    // A recv of 0 means the peer closed its end, reported as -1 because 0 here means nothing to
    // read yet. A size of 0 would look the same.
    if (got == 0) {
        return -1;
    }
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

}  // namespace vantu::hostile
