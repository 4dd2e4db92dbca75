#include "sim/ipc/posix/socket_channel_io.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sim/ipc/ipc_limits.h"

namespace vantuipc {
namespace {

// The peer must run as this user; the directory's mode keeps others out, and
// the receiver checks again.
bool SameUser(int fd, ProcessId* process) noexcept {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::geteuid()) {
        return false;
    }
    *process = credentials.pid > 0 ? static_cast<ProcessId>(credentials.pid) : kNoProcess;
    return true;
}

}  // namespace

int SocketChannelIo::MakeWakeFd() noexcept { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

SocketChannelIo::SocketChannelIo(std::shared_ptr<const SocketEndpoint> endpoint, std::uint32_t channelType,
                                 UniqueFd listener, UniqueFd wake, std::string path) noexcept
    : PeerChannelIo(std::move(endpoint), channelType, SIZE_MAX),
      listener_(std::move(listener)),
      wake_(std::move(wake)),
      path_(std::move(path)) {}

SocketChannelIo::~SocketChannelIo() { Shutdown(); }

void SocketChannelIo::Wake() noexcept {
    const std::uint64_t one = 1;
    // A full counter already wakes the leader.
    (void)!::write(wake_.get(), &one, sizeof(one));
}

void SocketChannelIo::StopListeningLocked() noexcept {
    ::unlink(path_.c_str());
    ::shutdown(listener_.get(), SHUT_RDWR);
}

void SocketChannelIo::Accept() noexcept {
    for (;;) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            return;
        }
        ProcessId process = kNoProcess;
        if (!SameUser(fd.get(), &process)) {
            continue;
        }
        auto connection = std::make_shared<Connection>(std::move(fd), process);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!AdoptLocked(std::move(connection))) {
            return;
        }
    }
}

void SocketChannelIo::Pump(ChannelSink& sink, std::chrono::steady_clock::time_point deadline) noexcept {
    const bool room = sink.HasRoom();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto& polled = SnapshotLocked();
    lock.unlock();
    // Messages kept back while the queue was full go first: poll would not
    // report bytes that were already read.
    if (room) {
        bool delivered = false;
        for (const auto& connection : polled) {
            if (connection->HasPending()) {
                const ReadResult result = connection->DeliverPending(sink, *endpoint_, channelType_);
                if (result != ReadResult::kOpen) {
                    Drop(connection, sink, result);
                }
                delivered = true;
            }
        }
        if (delivered) {
            return;
        }
    }

    pollSet_.clear();
    pollSet_.push_back({wake_.get(), POLLIN, 0});
    pollSet_.push_back({listener_.get(), POLLIN, 0});
    // With the queue full, peers' bytes stay in the kernel until a fetch
    // wakes us, so their sends block and time out instead of piling up here.
    if (room) {
        for (const auto& connection : polled) {
            pollSet_.push_back({connection->fd(), POLLIN, 0});
        }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    const int timeout = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60 * 60 * 1000));
    const int ready = ::poll(pollSet_.data(), pollSet_.size(), timeout);
    if (ready <= 0) {
        return;
    }
    if (pollSet_[0].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof(count));
    }
    if (pollSet_[1].revents & POLLIN) {
        Accept();
    }
    for (std::size_t i = 2; i < pollSet_.size(); ++i) {
        if (pollSet_[i].revents == 0) {
            continue;
        }
        const auto& connection = polled[i - 2];
        const ReadResult result = connection->Read(sink, *endpoint_, channelType_);
        if (result != ReadResult::kOpen) {
            Drop(connection, sink, result);
        }
    }
}

std::shared_ptr<Connection> SocketChannelIo::OpenLocked(std::string_view target,
                                                         std::chrono::steady_clock::time_point) noexcept {
    const std::string path = endpoint_->SocketPath(target, channelType_);
    if (path.empty()) {
        return nullptr;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    // A Unix stream connect completes at once or fails (EAGAIN: backlog full).
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return nullptr;
    }
    // Only the process holding the target's name may answer for it.
    ProcessId process = kNoProcess;
    if (!SameUser(fd.get(), &process) || process == kNoProcess || endpoint_->HolderOf(target) != process) {
        return nullptr;
    }
    return std::make_shared<Connection>(std::move(fd), target, *endpoint_);
}

}  // namespace vantuipc
