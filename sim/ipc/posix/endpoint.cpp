#include "sim/ipc/posix/endpoint.h"

#include <dirent.h>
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
#include <unordered_map>
#include <vector>

#include "sim/ipc/core/endpoint_name.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/posix/channel_io.h"

namespace vantu::ipc {
namespace {

// Room for every connection a channel keeps to arrive at once.
constexpr int kListenBacklog = static_cast<int>(kMaxConnectionsPerChannel);

// A stale endpoint's files are left alone this long after its lock file last
// changed: an endpoint that ended while peers still had its messages to read
// stamps the file as it leaves, and those peers check its name against it.
constexpr int kStaleGraceSeconds = 10;

// How a busy name is retried while its lock file is empty: that is another
// process cleaning it up, or a new holder about to write its pid.
constexpr int kBusyNameAttempts = 20;
constexpr useconds_t kBusyNameRetryMicroseconds = 500;

// A lock file's holder is remembered only once the file has been left this
// long: a change within the file system's clock tick (a few milliseconds)
// may leave its time as it was.
constexpr long long kSettledNanoseconds = 100'000'000;

// Names whose holders are remembered: one for each connection a channel
// keeps.
constexpr std::size_t kMaxKnownHolders = kMaxConnectionsPerChannel;

// The name whose channel socket the file is, "<name>.<type>.sock"; empty
// when it is none.
std::string_view SocketOwner(std::string_view file) noexcept {
    constexpr std::string_view kSocketSuffix = ".sock";
    if (file.size() <= kSocketSuffix.size() || file.substr(file.size() - kSocketSuffix.size()) != kSocketSuffix) {
        return {};
    }
    const std::string_view rest = file.substr(0, file.size() - kSocketSuffix.size());
    const std::size_t dot = rest.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    const std::string_view type = rest.substr(dot + 1);
    if (type.empty() || type.size() > 10 ||
        !std::all_of(type.begin(), type.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {};
    }
    return rest.substr(0, dot);
}

bool SameFile(const struct stat& a, const struct stat& b) noexcept { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Open-file-description locks: unlike classic record locks they are not
// dropped when the process closes some other descriptor of the same file, and
// two starts in one process conflict as two processes would.
flock WholeFileWriteLock() noexcept {
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

// The process id a holder wrote into its lock file; kNoProcess when there is
// none.
ProcessId ReadPid(int lock) noexcept {
    char text[16] = {};
    const ssize_t got = ::pread(lock, text, sizeof(text) - 1, 0);
    if (got <= 0) {
        return kNoProcess;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end == text + got && pid > 0 && pid <= INT32_MAX ? static_cast<ProcessId>(pid) : kNoProcess;
}

// Whether a stat of a name's file found what may be opened as one: a regular
// file of this user. Anything else there was put by some process to make an
// opener wait (a FIFO, a device) or read elsewhere (a link).
bool IsOwnRegularFile(const struct stat& info) noexcept {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

enum class NameFile { kOpened, kMissing, kUnsafe, kFailed };

// Opens a name's file without waiting and without following a link, and
// keeps it only when it is a regular file of this user; *info is its stat.
NameFile OpenNameFile(const std::string& path, int flags, UniqueFd* opened, struct stat* info) noexcept {
    UniqueFd file(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!file.valid()) {
        switch (errno) {
            case ENOENT:
                return NameFile::kMissing;
            case ELOOP:   // a link
            case EISDIR:  // a folder, opened for writing
            case ENXIO:   // a FIFO without a reader, or a device without its driver
            case ENODEV:
                return NameFile::kUnsafe;
            default:
                return NameFile::kFailed;
        }
    }
    if (::fstat(file.get(), info) != 0) {
        return NameFile::kFailed;
    }
    if (!IsOwnRegularFile(*info)) {
        return NameFile::kUnsafe;
    }
    *opened = std::move(file);
    return NameFile::kOpened;
}

enum class LockOutcome { kTaken, kHeld, kGone, kUnsafe, kFailed };

// Locks the name's lock file. A file that a cleaner unlinked after we opened
// it guards nothing, so the file we lock must still be the one at the path;
// whoever holds that lock alone may remove the name's files.
LockOutcome LockNameFile(const std::string& path, bool create, UniqueFd* locked) noexcept {
    for (int attempt = 0; attempt < kBusyNameAttempts; ++attempt) {
        UniqueFd file;
        struct stat opened {};
        switch (OpenNameFile(path, O_RDWR | (create ? O_CREAT : 0), &file, &opened)) {
            case NameFile::kOpened:
                break;
            case NameFile::kMissing:
                return LockOutcome::kGone;
            case NameFile::kUnsafe:
                return LockOutcome::kUnsafe;
            case NameFile::kFailed:
                return LockOutcome::kFailed;
        }
        flock request = WholeFileWriteLock();
        if (::fcntl(file.get(), F_OFD_SETLK, &request) != 0) {
            struct stat held {};
            if (!create || ::fstat(file.get(), &held) != 0 || held.st_size != 0) {
                return LockOutcome::kHeld;
            }
            ::usleep(kBusyNameRetryMicroseconds);
            continue;
        }
        struct stat atPath {};
        if (::lstat(path.c_str(), &atPath) == 0 && SameFile(opened, atPath)) {
            *locked = std::move(file);
            return LockOutcome::kTaken;
        }
        if (!create) {
            return LockOutcome::kGone;
        }
    }
    return LockOutcome::kFailed;
}

// The channel sockets in the directory of each name, from one scan.
using SocketFiles = std::unordered_map<std::string, std::vector<std::string>>;

// Removes a name's channel sockets and then its lock file; the caller holds
// the lock. The file is emptied first, so that a process starting under the
// name meanwhile waits for us rather than reading the name as held.
void RemoveNameFiles(const std::string& directory, std::string_view name, int lock,
                     const std::vector<std::string>& sockets) noexcept {
    for (const std::string& socket : sockets) {
        ::unlink((directory + "/" + socket).c_str());
    }
    (void)!::ftruncate(lock, 0);  // the unlink below is what counts
    ::unlink((directory + "/" + std::string(name) + ".lock").c_str());
}

// The name's channel sockets now in the directory.
std::vector<std::string> SocketFilesOf(const std::string& directory, std::string_view name) {
    std::vector<std::string> sockets;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (SocketOwner(entry->d_name) == name) {
                sockets.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return sockets;
}

struct ChosenDirectory {
    std::string path;
    // What chose it, for the fix a message names.
    enum class Source { kVariable, kRuntime, kTemporary } source;
};

ChosenDirectory ChooseDirectory() {
    if (const char* dir = std::getenv("VANTU_IPC_DIR"); dir != nullptr && *dir != '\0') {
        return {dir, ChosenDirectory::Source::kVariable};
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return {std::string(runtime) + "/vantu", ChosenDirectory::Source::kRuntime};
    }
    return {"/tmp/vantu-" + std::to_string(geteuid()), ChosenDirectory::Source::kTemporary};
}

std::string OtherFolderFix(const ChosenDirectory& chosen) {
    return chosen.source == ChosenDirectory::Source::kVariable ? "set VANTU_IPC_DIR to another folder"
                                                               : "choose another folder with VANTU_IPC_DIR";
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The longest socket path an endpoint of this folder needs under a name of
// this length: its channel with the longest type there is.
std::size_t LongestSocketPath(const std::string& directory, std::size_t nameBytes) noexcept {
    return directory.size() + 1 + nameBytes + std::string_view(".4294967295.sock").size();
}

// The directory must be ours alone: a real directory, not a link, owned by
// this user, with no access for group or others, and short enough for the
// socket addresses of an endpoint of that name length. With create, a
// missing one is made so. Empty when it is usable, else one sentence: what is
// wrong with which path, and the fix.
std::string CheckDirectory(const ChosenDirectory& chosen, bool create, std::string_view name) {
    const std::string& dir = chosen.path;
    const std::string fix = OtherFolderFix(chosen);
    constexpr std::size_t kSocketPathRoom = sizeof(sockaddr_un{}.sun_path) - 1;
    const std::size_t needed = LongestSocketPath(dir, std::max<std::size_t>(name.size(), 1));
    if (needed > kSocketPathRoom) {
        const std::string who = name.empty() ? std::string("no endpoint can listen there: even a one-letter name")
                                             : "the endpoint " + std::string(name);
        return "the IPC folder " + dir + " is too long for a socket address: " + who + " needs " +
               std::to_string(needed) + " bytes for its socket paths, and at most " +
               std::to_string(kSocketPathRoom) + " fit; choose a folder of at most " +
               std::to_string(dir.size() - (needed - kSocketPathRoom)) + " bytes with VANTU_IPC_DIR";
    }
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (errno == ENOENT) {
            return "the IPC folder " + dir + " cannot be made: its parent folder " + ParentOf(dir) +
                   " does not exist; make the parent, or " + fix;
        }
        return "the IPC folder " + dir + " cannot be made: " + std::strerror(errno) + "; " + fix;
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        return create || errno != ENOENT ? "the IPC folder " + dir + " cannot be read: " + std::strerror(errno) +
                                               "; " + fix
                                         : std::string();
    }
    if (S_ISLNK(info.st_mode)) {
        return "the IPC folder " + dir +
               " is a symbolic link, and only a real folder is trusted; remove the link, or " + fix;
    }
    if (!S_ISDIR(info.st_mode)) {
        return "the IPC folder " + dir + " is not a folder; remove the file that stands there, or " + fix;
    }
    if (info.st_uid != geteuid()) {
        if (chosen.source == ChosenDirectory::Source::kTemporary) {
            return "the IPC folder " + dir + " belongs to another user (uid " + std::to_string(info.st_uid) +
                   "), so this user (uid " + std::to_string(geteuid()) +
                   ") cannot use it; set VANTU_IPC_DIR to a folder of your own";
        }
        return "the IPC folder " + dir + " belongs to another user (uid " + std::to_string(info.st_uid) +
               ", not " + std::to_string(geteuid()) + "); " + fix;
    }
    if ((info.st_mode & 0777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
        const char* const why = (info.st_mode & 077) != 0 ? ", which lets other users in"
                                                          : ", which keeps its owner from reading, writing or entering it";
        return "the IPC folder " + dir + " has mode " + mode + why + "; run chmod 700 " + dir + ", or " + fix;
    }
    return {};
}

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

std::shared_ptr<SocketEndpoint> SocketEndpoint::Start(std::string_view name, std::string* problem) noexcept {
    if (!IsValidEndpointName(name)) {
        *problem = "the endpoint name \"" + std::string(name) +
                   "\" is not 1 to 37 characters of A-Z a-z 0-9 _ . - (and not . or ..)";
        return nullptr;
    }
    RaiseDescriptorLimit();
    const ChosenDirectory chosen = ChooseDirectory();
    *problem = CheckDirectory(chosen, true, name);
    if (!problem->empty()) {
        return nullptr;
    }
    const std::string lockPath = chosen.path + "/" + std::string(name) + ".lock";
    UniqueFd lock;
    switch (LockNameFile(lockPath, true, &lock)) {
        case LockOutcome::kTaken:
            break;
        case LockOutcome::kHeld:
            *problem = "another live endpoint holds the name " + std::string(name) + " in " + chosen.path +
                       "; choose another name, or end the process that holds it";
            return nullptr;
        case LockOutcome::kUnsafe:
            *problem = "the lock file " + lockPath +
                       " is not a regular file of this user (a link, folder, FIFO or device stands there); remove it, "
                       "or choose another name";
            return nullptr;
        case LockOutcome::kGone:
        case LockOutcome::kFailed:
            *problem = "the lock file " + lockPath + " cannot be made or locked: " + std::strerror(errno);
            return nullptr;
    }
    // The holder's process id, so that peers can match it to a connection.
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(lock.get(), 0) != 0 ||
        ::pwrite(lock.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        *problem = "the lock file " + lockPath + " cannot be written: " + std::strerror(errno);
        return nullptr;
    }
    return std::make_shared<SocketEndpoint>(chosen.path, std::string(name), std::move(lock));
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
        std::lock_guard<std::mutex> lock(knownMutex_);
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
    if (mustHoldNow) {
        flock probe = WholeFileWriteLock();
        if (::fcntl(file.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) {
            return kNoProcess;
        }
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
    std::lock_guard<std::mutex> lock(knownMutex_);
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

std::shared_ptr<Endpoint> StartTransportEndpoint(std::string_view name, std::string* problem) noexcept {
    return SocketEndpoint::Start(name, problem);
}

LiveEndpoints FindLiveEndpoints(std::string_view prefix) noexcept {
    constexpr std::string_view kLockSuffix = ".lock";
    LiveEndpoints found;
    const ChosenDirectory chosen = ChooseDirectory();
    found.directory = chosen.path;
    found.problem = CheckDirectory(chosen, false, {});
    if (!found.problem.empty()) {
        return found;
    }
    // One scan finds the lock files and every name's sockets, so that
    // clearing many stale names costs no scan each.
    std::vector<std::string> names;
    SocketFiles sockets;
    DIR* const dir = ::opendir(found.directory.c_str());
    if (dir == nullptr && errno != ENOENT) {
        found.problem = "the IPC folder " + found.directory + " cannot be read: " + std::strerror(errno) + "; " +
                        OtherFolderFix(chosen);
        return found;
    }
    if (dir != nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view file = entry->d_name;
            if (file.size() > kLockSuffix.size() && file.substr(file.size() - kLockSuffix.size()) == kLockSuffix) {
                names.emplace_back(file.substr(0, file.size() - kLockSuffix.size()));
            } else if (const std::string_view owner = SocketOwner(file); !owner.empty()) {
                sockets[std::string(owner)].emplace_back(file);
            }
        }
        ::closedir(dir);
    }
    const auto now = std::chrono::system_clock::now();
    const std::vector<std::string> none;
    for (const std::string& name : names) {
        if (!IsValidEndpointName(name)) {
            continue;
        }
        const std::string lockPath = found.directory + "/" + name + ".lock";
        // An open-file-description lock is not dropped by closing another
        // description of the file, so probing releases nothing.
        UniqueFd file;
        struct stat info {};
        flock probe = WholeFileWriteLock();
        if (OpenNameFile(lockPath, O_RDONLY, &file, &info) != NameFile::kOpened ||
            ::fcntl(file.get(), F_OFD_GETLK, &probe) != 0) {
            continue;
        }
        if (probe.l_type != F_UNLCK) {
            if (name.compare(0, prefix.size(), prefix) == 0) {
                found.endpoints.push_back({name, ReadPid(file.get())});
            }
            continue;
        }
        // Nobody holds it: the holder died, or left while peers still had
        // its messages to read. After a grace its files are cleared, by
        // whoever then holds the lock on the file that is at the path.
        UniqueFd stale;
        if (now - std::chrono::system_clock::from_time_t(info.st_mtime) > std::chrono::seconds(kStaleGraceSeconds) &&
            LockNameFile(lockPath, false, &stale) == LockOutcome::kTaken) {
            const auto own = sockets.find(name);
            RemoveNameFiles(found.directory, name, stale.get(), own == sockets.end() ? none : own->second);
        }
    }
    std::sort(found.endpoints.begin(), found.endpoints.end(),
              [](const LiveEndpoint& a, const LiveEndpoint& b) { return a.name < b.name; });
    return found;
}

}  // namespace vantu::ipc
