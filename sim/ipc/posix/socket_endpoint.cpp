/*
 * Claims an endpoint name for this process by locking a file in a per-user directory, and derives
 * from that name the socket paths its channels listen on. Start comes first, because the lock it
 * takes is what entitles OpenChannel to remove a leftover socket file and bind in its place.
 * Lookups of other names open their lock files read-only and at most probe the lock, so they take
 * nothing from a holder.
 */
#include "sim/ipc/posix/socket_endpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "sim/ipc/endpoint_name.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/posix/socket_channel_io.h"

namespace vantuipc {
namespace {

constexpr int kListenBacklog = 64;

std::string ChooseDirectory() {
    // An empty variable counts as unset here and below; otherwise the paths built from it would
    // start at the root, as in "/name.lock".
    if (const char* dir = std::getenv("VANTU_IPC_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/vantu";
    }
    return "/tmp/vantu-" + std::to_string(geteuid());
}

// The directory must be ours alone: a real directory, not a link, owned by
// this user, with no access for group or others. A missing one is made so.
std::optional<std::string> PrepareDirectory() {
    std::string dir = ChooseDirectory();
    // mkdir makes only the last component, so a missing parent ends in nullopt. EEXIST goes on to
    // the checks below, since what exists may be a file, a link or another user's directory.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    struct stat info {};
    // lstat describes a link itself instead of its target, so a link fails S_ISDIR. For the mode,
    // 0700 & 077 is 0 and passes, while 0750 & 077 is 050 and is refused.
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return dir;
}

// Open-file-description locks: unlike classic record locks they are not
// dropped when the process closes some other descriptor of the same file, and
// two starts in one process conflict as two processes would.
flock WholeFileWriteLock() noexcept {
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 means through the end of the file however far it grows, so the lock also covers a
    // file that is still empty.
    lock.l_len = 0;
    // The open-file-description commands require 0 here and fail with EINVAL otherwise.
    lock.l_pid = 0;
    return lock;
}

}  // namespace

SocketEndpoint::SocketEndpoint(std::string directory, std::string name, UniqueFd lock) noexcept
    : directory_(std::move(directory)), name_(std::move(name)), lock_(std::move(lock)) {}

std::shared_ptr<SocketEndpoint> SocketEndpoint::Start(std::string_view name) noexcept {
    if (!IsValidEndpointName(name)) {
        return nullptr;
    }
    const auto dir = PrepareDirectory();
    if (!dir) {
        return nullptr;
    }
    const std::string lockPath = *dir + "/" + std::string(name) + ".lock";
    // A write lock needs a descriptor open for writing. O_TRUNC is left out because it would erase
    // a live holder's process id before the lock is tried. O_CLOEXEC keeps an executed program
    // from inheriting the description and holding the name on.
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) {
        return nullptr;
    }
    flock request = WholeFileWriteLock();
    if (::fcntl(lock.get(), F_OFD_SETLK, &request) != 0) {
        return nullptr;  // a live endpoint holds the name
    }
    // The holder's process id, so that peers can match it to a connection.
    const std::string pid = std::to_string(::getpid());
    // Written only once the lock is ours. Without the truncation a shorter id would leave old
    // digits behind: 89 written over 1234567 would read 8934567. A reader arriving between the two
    // calls finds an empty file and gets kNoProcess.
    if (::ftruncate(lock.get(), 0) != 0 ||
        ::pwrite(lock.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        return nullptr;
    }
    // Must be owned by a shared_ptr, since OpenChannel calls shared_from_this. The lock moves in
    // and is held until the endpoint is destroyed.
    return std::make_shared<SocketEndpoint>(*dir, std::string(name), std::move(lock));
}

std::string SocketEndpoint::SocketPath(std::string_view endpointName, std::uint32_t channelType) const {
    std::string path = directory_ + "/" + std::string(endpointName) + "." + std::to_string(channelType) + ".sock";
    // Equality is refused too, to leave room for the terminating NUL: with Linux's 108-byte
    // sun_path, 107 characters fit and 108 do not.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return {};
    }
    return path;
}

ProcessId SocketEndpoint::HolderOf(std::string_view endpointName) const noexcept {
    return ReadHolder(endpointName, true);
}

ProcessId SocketEndpoint::LastHolderOf(std::string_view endpointName) const noexcept {
    return ReadHolder(endpointName, false);
}

ProcessId SocketEndpoint::ReadHolder(std::string_view endpointName, bool mustHoldNow) const noexcept {
    // Our own name gives kNoProcess although this process holds it; the answer is about peers
    // only.
    if (endpointName == name_ || !IsValidEndpointName(endpointName)) {
        return kNoProcess;
    }
    const std::string lockPath = directory_ + "/" + std::string(endpointName) + ".lock";
    UniqueFd file(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid()) {
        return kNoProcess;
    }
    if (mustHoldNow) {
        flock probe = WholeFileWriteLock();
        // F_OFD_GETLK takes no lock: it sets l_type to F_UNLCK if the lock could be had, else
        // describes the conflicting one. For such locks l_pid comes back as -1, which is why the
        // id is read from the file.
        if (::fcntl(file.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) {
            return kNoProcess;
        }
    }
    char text[16] = {};
    // Reading at most 15 bytes leaves the last one zero, so strtol finds an end. The largest
    // accepted id, 2147483647, has 10 digits.
    const ssize_t got = ::pread(file.get(), text, sizeof(text) - 1, 0);
    if (got <= 0) {
        return kNoProcess;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    // The number must use up every byte read: "123" passes, but "123" with a newline has got == 4
    // and end at text + 3, so it is rejected.
    return end == text + got && pid > 0 && pid <= INT32_MAX ? static_cast<ProcessId>(pid) : kNoProcess;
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
    // The path is at most one byte short of the array and the address was zeroed, so the copy
    // stays terminated.
    path.copy(address.sun_path, path.size());
    // We hold the name, so a socket file left here belongs to a dead process.
    ::unlink(path.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.get(), kListenBacklog) != 0) {
        return nullptr;
    }
    // shared_from_this makes the channel a co-owner of the endpoint, so the name stays locked
    // while the channel lives.
    return std::make_unique<SocketChannelIo>(shared_from_this(), channelType, std::move(listener), std::move(wake),
                                             path);
}

std::shared_ptr<Endpoint> StartTransportEndpoint(std::string_view name) noexcept {
    return SocketEndpoint::Start(name);
}

LiveEndpoints FindLiveEndpoints(std::string_view prefix) noexcept {
    constexpr std::string_view kLockSuffix = ".lock";
    LiveEndpoints found;
    // Only chosen, not prepared: a lookup creates no directory, and the caller learns which one
    // was searched even if it cannot be opened.
    found.directory = ChooseDirectory();
    DIR* dir = ::opendir(found.directory.c_str());
    if (dir == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view file = entry->d_name;
        // The <= also skips a file called just ".lock", which would leave an empty name;
        // "app.lock" leaves "app".
        if (file.size() <= kLockSuffix.size() || file.substr(file.size() - kLockSuffix.size()) != kLockSuffix) {
            continue;
        }
        const std::string_view name = file.substr(0, file.size() - kLockSuffix.size());
        if (name.substr(0, prefix.size()) != prefix || !IsValidEndpointName(name)) {
            continue;
        }
        // An open-file-description lock is not dropped by closing another
        // description of the file, so probing releases nothing.
        UniqueFd lock(::open((found.directory + "/" + std::string(file)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        flock probe = WholeFileWriteLock();
        // This open makes a new description, so a lock held by this process conflicts as well and
        // its own endpoint is listed, unlike in HolderOf.
        if (lock.valid() && ::fcntl(lock.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
            found.names.emplace_back(name);
        }
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting makes the result repeatable.
    std::sort(found.names.begin(), found.names.end());
    return found;
}

}  // namespace vantuipc
