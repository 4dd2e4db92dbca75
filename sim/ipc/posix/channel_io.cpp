#include "sim/ipc/posix/channel_io.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "sim/ipc/ipc_limits.h"

namespace vantu::ipc {
namespace {

// Accepts in one round of the leader, so a crowd of newcomers does not keep
// it from the peers it already has.
constexpr int kAcceptsPerRound = 64;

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

// A peer whose process has ended: what it left on its connection answers to
// the bound on last messages. A live one that closed (a host that cut a slow
// app off) has all of it read.
bool ProcessEnded(ProcessId process) noexcept {
    return process != kNoProcess && ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

// The system is short of descriptors or memory: the pending peer stays in
// the backlog and keeps the listener readable.
bool OutOfResources(int error) noexcept {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

std::uint64_t DescriptorLimit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kMaxConnectionsPerChannel * 3 + kDescriptorsKeptBack;
    }
    return limit.rlim_cur;
}

void RaiseDescriptorLimit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);  // the cap follows whatever limit stays
    }
}

int SocketChannelIo::MakeWakeFd() noexcept { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

SocketChannelIo::SocketChannelIo(std::shared_ptr<const SocketEndpoint> endpoint, std::uint32_t channelType,
                                 UniqueFd listener, UniqueFd wake, std::string path) noexcept
    : PeerChannelIo(std::move(endpoint), channelType, ConnectionsForDescriptors(DescriptorLimit())),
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
    held_.clear();
}

void SocketChannelIo::Accept(const ReadContext& context) noexcept {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (OutOfResources(errno)) {
                listenerRestsUntil_ = Clock::now() + std::chrono::milliseconds(kAcceptBackoffMs);
            }
            return;
        }
        ProcessId process = kNoProcess;
        if (!SameUser(fd.get(), &process)) {
            continue;
        }
        if (!pacer_.Admit(process, Clock::now())) {
            ReportDrop(TrafficEvent::Kind::kRefused, channelType_, {}, 0, false, 0, DropReason::kConnectingTooOften,
                       TrafficEvent::Unit::kConnection);
            continue;
        }
        auto connection = std::make_shared<Connection>(std::move(fd), process, outbound());
        {
            base::MutexLock lock(mutex_);
            const Refusal refusal = AdoptLocked(connection);
            if (refusal != Refusal::kNone) {
                HoldRefusedLocked(std::move(connection), refusal);
                continue;
            }
        }
        // A peer that wrote its hello with its connect is named at once, so
        // that a full channel does not take it for a silent one.
        const ReadResult result = connection->Read(context);
        if (result != ReadResult::kOpen) {
            Drop(connection, context.sink, result);
        }
    }
}

void SocketChannelIo::HoldRefusedLocked(std::shared_ptr<Connection> connection, Refusal refusal) noexcept {
    if (shutLocked()) {
        return;
    }
    connection->Refuse(refusal);
    if (held_.size() < kMaxHeldRefusalsPerChannel) {
        held_.push_back({std::move(connection), Clock::now() + std::chrono::milliseconds(kHelloDeadlineMs)});
    }
}

void SocketChannelIo::Pump(ChannelSink& sink, Clock::time_point deadline) noexcept {
    bool shut = false;
    Clock::time_point heldUntil;
    const std::vector<std::shared_ptr<Connection>>* snapshot = nullptr;
    {
        base::MutexLock lock(mutex_);
        snapshot = &SnapshotLocked();
        shut = shutLocked();
        heldUntil = ForgetHeldRefusalsLocked(Clock::now());
    }
    const auto& polled = *snapshot;
    const ReadContext context = Context(sink);
    const Clock::time_point expires = Expire(sink);
    NoteEndedPeers(polled);
    const bool progressed = DeliverKeptBack(polled, sink, context);

    const auto now = Clock::now();
    const bool listening = !shut && now >= listenerRestsUntil_;
    FillPollSet(polled, sink, listening);
    auto until = std::min(deadline, expires);
    if (!shut && !listening) {
        until = std::min(until, listenerRestsUntil_);
    }
    until = std::min(until, heldUntil);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    const int timeout =
        progressed || left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60 * 60 * 1000));
    if (::poll(pollSet_.data(), pollSet_.size(), timeout) > 0) {
        ServeReady(polled, sink, context);
    }
    // A round that delivered kept back messages did something even when
    // nothing became ready.
}

SocketChannelIo::Clock::time_point SocketChannelIo::ForgetHeldRefusalsLocked(Clock::time_point now) noexcept {
    while (!held_.empty() && held_.front().until <= now) {
        held_.pop_front();
    }
    return held_.empty() ? Clock::time_point::max() : held_.front().until;
}

void SocketChannelIo::NoteEndedPeers(const std::vector<std::shared_ptr<Connection>>& polled) noexcept {
    // A peer that ended while its bytes wait for room is seen here, as poll
    // reports a hang-up whatever it was asked for: its last messages are
    // bounded before they go on.
    pollSet_.clear();
    pollOwners_.clear();
    for (std::size_t i = 0; i < polled.size(); ++i) {
        if (polled[i]->HasPending()) {
            pollSet_.push_back({polled[i]->fd(), 0, 0});
            pollOwners_.push_back(i);
        }
    }
    if (!pollSet_.empty() && ::poll(pollSet_.data(), pollSet_.size(), 0) > 0) {
        for (std::size_t entry = 0; entry < pollSet_.size(); ++entry) {
            const auto& connection = polled[pollOwners_[entry]];
            if ((pollSet_[entry].revents & POLLHUP) != 0 && ProcessEnded(connection->frames().process())) {
                connection->NoteHangUp();
            }
        }
    }
}

bool SocketChannelIo::DeliverKeptBack(const std::vector<std::shared_ptr<Connection>>& polled, ChannelSink& sink,
                                      const ReadContext& context) noexcept {
    // Messages kept back for want of room go first: poll would not report
    // bytes that were already read. Then the round still looks at the other
    // connections, without waiting, so that peers whose bytes are still in
    // the system get their turn beside those that keep the queue full.
    bool progressed = false;
    for (const auto& connection : polled) {
        if (connection->HasPending()) {
            bool moved = false;
            const ReadResult result = connection->DeliverPending(context, &moved);
            if (result != ReadResult::kOpen) {
                Drop(connection, sink, result);
                moved = true;
            }
            progressed = progressed || moved;
        }
    }
    return progressed;
}

void SocketChannelIo::FillPollSet(const std::vector<std::shared_ptr<Connection>>& polled, ChannelSink& sink,
                                  bool listening) noexcept {
    pollSet_.clear();
    pollOwners_.clear();
    pollSet_.push_back({wake_.get(), POLLIN, 0});
    pollSet_.push_back({listener_.get(), static_cast<short>(listening ? POLLIN : 0), 0});
    for (std::size_t i = 0; i < polled.size(); ++i) {
        const auto& connection = polled[i];
        short events = 0;
        // With no room for its process, a peer's bytes stay in the kernel
        // until a fetch wakes us; a large message already begun is still
        // read, against its time. A connection whose bytes wait for room is
        // not read at all.
        if (!connection->HasPending() &&
            (connection->frames().inBody() || sink.HasRoomFor(connection->frames().source()))) {
            events |= POLLIN;
        }
        if (connection->wantsWrite()) {
            events |= POLLOUT;
        }
        if (events != 0) {
            pollSet_.push_back({connection->fd(), events, 0});
            pollOwners_.push_back(i);
        }
    }
}

void SocketChannelIo::ServeReady(const std::vector<std::shared_ptr<Connection>>& polled, ChannelSink& sink,
                                 const ReadContext& context) noexcept {
    if (pollSet_[0].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof(count));
    }
    if (pollSet_[1].revents & POLLIN) {
        Accept(context);
    }
    for (std::size_t entry = 2; entry < pollSet_.size(); ++entry) {
        const pollfd& polledFd = pollSet_[entry];
        if (polledFd.revents == 0) {
            continue;
        }
        const auto& connection = polled[pollOwners_[entry - 2]];
        const bool reading = (polledFd.events & POLLIN) != 0;
        // A peer that hung up is read first, so its last messages still
        // arrive, up to a bound; one that is only written to is dropped at once.
        if ((polledFd.events & POLLOUT) != 0 && !connection->Flush() && !reading) {
            Drop(connection, sink, ReadResult::kClosed);
            continue;
        }
        if (reading && (polledFd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if ((polledFd.revents & POLLHUP) != 0 && ProcessEnded(connection->frames().process())) {
                connection->NoteHangUp();
            }
            const ReadResult result = connection->Read(context);
            if (result != ReadResult::kOpen) {
                Drop(connection, sink, result);
            }
        }
    }
}

std::shared_ptr<Connection> SocketChannelIo::OpenLocked(std::string_view target, ProcessId holder,
                                                         Clock::time_point deadline) noexcept {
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
    // A Unix stream connect completes at once or fails; EAGAIN says the
    // target's backlog is full, which its leader empties soon, so try again
    // briefly.
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EAGAIN || Clock::now() >= deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Only the process holding the target's name may answer for it.
    ProcessId process = kNoProcess;
    if (!SameUser(fd.get(), &process) || process == kNoProcess || process != holder) {
        return nullptr;
    }
    return std::make_shared<Connection>(std::move(fd), target, process, outbound(), *endpoint_);
}

}  // namespace vantu::ipc
