#include "sim/ipc/posix/endpoint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "sim/ipc/core/endpoint_name.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/posix/channel_io.h"
#include "sim/ipc/posix/endpoint_folder.h"
#include "sim/ipc/posix/name_lock.h"

namespace vantu::ipc {
namespace {

// Room for every connection a channel keeps to arrive at once.
constexpr int kListenBacklog = static_cast<int>(kMaxConnectionsPerChannel);

// A lock file's holder is remembered only once the file has been left this
// long: a change within the file system's clock tick (a few milliseconds)
// may leave its time as it was.
constexpr long long kSettledNanoseconds = 100'000'000;

// Names whose holders are remembered: one for each connection a channel
// keeps.
constexpr std::size_t kMaxKnownHolders = kMaxConnectionsPerChannel;

}  // namespace

SocketEndpoint::SocketEndpoint(std::string directory, std::string name, UniqueFd lock) noexcept
    : directory_(std::move(directory)), name_(std::move(name)), lock_(std::move(lock)) {}

SocketEndpoint::~SocketEndpoint() {
    // Every channel has gone, and with it its socket file. A peer that may
    // still check our name does so against the lock file, so it stays,
    // stamped, until discovery or the next holder clears it.
    if (nameStillChecked_.load(std::memory_order_acquire)) {
        (void)!::futimens(lock_.get(), nullptr);  // without the stamp it is only cleared sooner
        return;
    }
    RemoveNameFiles(directory_, name_, lock_.get(), SocketFilesOf(directory_, name_));
}

void SocketEndpoint::NoteNameStillChecked() const noexcept {
    nameStillChecked_.store(true, std::memory_order_release);
}

StartedEndpoint SocketEndpoint::Start(std::string_view name) noexcept {
    using Failed = base::Error<StartFailure>;
    if (!IsValidEndpointName(name)) {
        return Failed{StartFailure::kInvalidName, "the endpoint name \"" + std::string(name) +
                                                      "\" is not 1 to 37 characters of A-Z a-z 0-9 _ . - (and not . or ..)"};
    }
    RaiseDescriptorLimit();
    const ChosenDirectory chosen = ChooseDirectory();
    if (std::string problem = CheckDirectory(chosen, true, name); !problem.empty()) {
        return Failed{StartFailure::kFolderUnusable, std::move(problem)};
    }
    const std::string lockPath = chosen.path + "/" + std::string(name) + ".lock";
    UniqueFd lock;
    switch (LockNameFile(lockPath, true, &lock)) {
        case LockOutcome::kTaken:
            break;
        case LockOutcome::kHeld:
            return Failed{StartFailure::kNameHeld, "another live endpoint holds the name " + std::string(name) + " in " +
                                                       chosen.path + "; choose another name, or end the process that holds it"};
        case LockOutcome::kUnsafe:
            return Failed{StartFailure::kNameFileUnusable,
                          "the lock file " + lockPath +
                              " is not a regular file of this user (a link, folder, FIFO or device stands there); remove "
                              "it, or choose another name"};
        case LockOutcome::kGone:
        case LockOutcome::kFailed:
            return Failed{StartFailure::kNameFileUnusable,
                          "the lock file " + lockPath + " cannot be made or locked: " + std::strerror(errno)};
    }
    // The holder's process id, so that peers can match it to a connection.
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(lock.get(), 0) != 0 ||
        ::pwrite(lock.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        return Failed{StartFailure::kNameFileUnusable,
                      "the lock file " + lockPath + " cannot be written: " + std::strerror(errno)};
    }
    return std::shared_ptr<Endpoint>(std::make_shared<SocketEndpoint>(chosen.path, std::string(name), std::move(lock)));
}

std::string SocketEndpoint::SocketPath(std::string_view endpointName, std::uint32_t channelType) const {
    std::string path = directory_ + "/" + std::string(endpointName) + "." + std::to_string(channelType) + ".sock";
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return {};
    }
    return path;
}

ProcessId SocketEndpoint::HolderOf(std::string_view endpointName, DropReason* refused) const noexcept {
    *refused = DropReason::kNoSuchPeer;
    if (endpointName == name_ || !IsValidEndpointName(endpointName)) {
        return kNoProcess;
    }
    const std::string lockPath = directory_ + "/" + std::string(endpointName) + ".lock";
    struct stat now {};
    if (::lstat(lockPath.c_str(), &now) != 0) {
        return kNoProcess;
    }
    {
        base::MutexLock lock(knownMutex_);
        for (const KnownHolder& known : known_) {
            if (known.name == endpointName && known.device == now.st_dev && known.inode == now.st_ino &&
                known.size == now.st_size && known.modified.tv_sec == now.st_mtim.tv_sec &&
                known.modified.tv_nsec == now.st_mtim.tv_nsec) {
                return known.holder;
            }
        }
    }
    struct stat read {};
    const ProcessId holder = ReadHolder(endpointName, true, refused, &read);
    if (*refused != DropReason::kUnsafeNameFile) {
        RememberHolder(endpointName, read, holder);
    }
    return holder;
}

ProcessId SocketEndpoint::LastHolderOf(std::string_view endpointName, DropReason* refused) const noexcept {
    struct stat read {};
    return ReadHolder(endpointName, false, refused, &read);
}

ProcessId SocketEndpoint::ReadHolder(std::string_view endpointName, bool mustHoldNow, DropReason* refused,
                                     struct stat* read) const noexcept {
    *refused = DropReason::kNoSuchPeer;
    if (endpointName == name_ || !IsValidEndpointName(endpointName)) {
        return kNoProcess;
    }
    const std::string lockPath = directory_ + "/" + std::string(endpointName) + ".lock";
    UniqueFd file;
    switch (OpenNameFile(lockPath, O_RDONLY, &file, read)) {
        case NameFile::kOpened:
            break;
        case NameFile::kUnsafe:
            *refused = DropReason::kUnsafeNameFile;
            return kNoProcess;
        case NameFile::kMissing:
        case NameFile::kFailed:
            return kNoProcess;
    }
    if (mustHoldNow && ProbeLock(file.get()) != LockState::kLocked) {
        return kNoProcess;
    }
    return ReadPid(file.get());
}

void SocketEndpoint::RememberHolder(std::string_view endpointName, const struct stat& read,
                                    ProcessId holder) const noexcept {
    // A change within the file system's clock tick keeps the file's time, so
    // a file changed as recently as that may change again unseen: it is read
    // again until it has been left a while.
    timespec clock {};
    const auto nanoseconds = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    if (::clock_gettime(CLOCK_REALTIME, &clock) != 0 ||
        nanoseconds(read.st_mtim) > nanoseconds(clock) - kSettledNanoseconds) {
        return;
    }
    base::MutexLock lock(knownMutex_);
    const auto same = std::find_if(known_.begin(), known_.end(),
                                   [&](const KnownHolder& known) { return known.name == endpointName; });
    if (same != known_.end()) {
        known_.erase(same);
    } else if (known_.size() >= kMaxKnownHolders) {
        known_.erase(known_.begin());
    }
    try {
        known_.push_back({std::string(endpointName), read.st_dev, read.st_ino, read.st_mtim, read.st_size, holder});
    } catch (const std::bad_alloc&) {
        // Unremembered, it is only read again on the next send.
    }
}

std::unique_ptr<ChannelIo> SocketEndpoint::OpenChannel(std::uint32_t channelType) noexcept {
    const std::string path = SocketPath(name_, channelType);
    if (path.empty()) {
        return nullptr;
    }
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    UniqueFd wake(SocketChannelIo::MakeWakeFd());
    if (!listener.valid() || !wake.valid()) {
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    // We hold the name, so a socket file left here belongs to a dead process.
    ::unlink(path.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.get(), kListenBacklog) != 0) {
        return nullptr;
    }
    return std::make_unique<SocketChannelIo>(shared_from_this(), channelType, std::move(listener), std::move(wake),
                                             path);
}

bool SameEndpointName(std::string_view a, std::string_view b) noexcept { return a == b; }

test::Transport NativeTransport() noexcept { return test::Transport::kSockets; }

StartedEndpoint StartTransportEndpoint(std::string_view name) noexcept { return SocketEndpoint::Start(name); }

}  // namespace vantu::ipc
