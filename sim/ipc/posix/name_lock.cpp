#include "sim/ipc/posix/name_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vantu::ipc {
namespace {

// How a busy name is retried while its lock file is empty: that is another
// process cleaning it up, or a new holder about to write its pid.
constexpr int kBusyNameAttempts = 20;
constexpr useconds_t kBusyNameRetryMicroseconds = 500;

bool SameFile(const struct stat& a, const struct stat& b) noexcept { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

flock WholeFileWriteLock() noexcept {
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

// Whether a stat of a name's file found what may be opened as one: a regular
// file of this user. Anything else there was put by some process to make an
// opener wait (a FIFO, a device) or read elsewhere (a link).
bool IsOwnRegularFile(const struct stat& info) noexcept {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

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

LockState ProbeLock(int file) noexcept {
    flock probe = WholeFileWriteLock();
    if (::fcntl(file, F_OFD_GETLK, &probe) != 0) {
        return LockState::kUnknown;
    }
    return probe.l_type == F_UNLCK ? LockState::kUnlocked : LockState::kLocked;
}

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

void RemoveNameFiles(const std::string& directory, std::string_view name, int lock,
                     const std::vector<std::string>& sockets) noexcept {
    for (const std::string& socket : sockets) {
        ::unlink((directory + "/" + socket).c_str());
    }
    (void)!::ftruncate(lock, 0);  // the unlink below is what counts
    ::unlink((directory + "/" + std::string(name) + ".lock").c_str());
}

}  // namespace vantu::ipc
