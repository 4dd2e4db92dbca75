/*
 * Finds the endpoint names in the IPC folder and tells which are held, so that the files of dead
 * ones can be cleared. ScanEndpointFolder picks and checks the folder, then Read walks it once,
 * sorting its entries into names and sockets by name. Those two lists stay as the scan found them,
 * while Probe and ClearStale open a name's lock file afresh and so act on its lock as it is at the
 * call.
 */
#include "sim/ipc/core/discovery.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "sim/ipc/posix/endpoint_folder.h"
#include "sim/ipc/posix/name_lock.h"

namespace vantu::ipc {
namespace {

// One scan finds the lock files and every name's sockets, so that clearing
// many stale names costs no scan each.
class SocketFolderScan final : public EndpointFolderScan {
public:
    explicit SocketFolderScan(std::string directory) noexcept : directory_(std::move(directory)) {}

    // False with errno set when the folder cannot be read.
    [[nodiscard]] bool Read() {
        DIR* const dir = ::opendir(directory_.c_str());
        if (dir == nullptr) {
            // A folder that does not exist yet holds no endpoints, so the scan succeeds with no
            // names.
            return errno == ENOENT;
        }
        constexpr std::string_view kLockSuffix = ".lock";
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view file = entry->d_name;
            // A file called just ".lock" has no name before the suffix and is passed over.
            // "sim.lock" gives the name "sim", and "sim.7.sock" is filed as a socket of "sim".
            if (file.size() > kLockSuffix.size() && file.substr(file.size() - kLockSuffix.size()) == kLockSuffix) {
                names_.emplace_back(file.substr(0, file.size() - kLockSuffix.size()));
            } else if (const std::string_view owner = SocketOwner(file); !owner.empty()) {
                sockets_[std::string(owner)].emplace_back(file);
            }
        }
        ::closedir(dir);
        return true;
    }

    [[nodiscard]] const std::vector<std::string>& names() const noexcept override { return names_; }

    [[nodiscard]] NameProbe Probe(const std::string& name) noexcept override {
        UniqueFd file;
        struct stat info {};
        if (OpenNameFile(LockPath(name), O_RDONLY, &file, &info) != NameFile::kOpened) {
            return {};
        }
        switch (ProbeLock(file.get())) {
            case LockState::kLocked:
                return {NameProbe::State::kHeld, ReadPid(file.get()), {}};
            case LockState::kUnlocked:
                // An endpoint that leaves its lock file behind stamps it as it ends, so this time
                // can tell how long the name has been free.
                return {NameProbe::State::kFree, kNoProcess, std::chrono::system_clock::from_time_t(info.st_mtime)};
            case LockState::kUnknown:
                break;
        }
        return {};
    }

    // Whoever holds the lock on the file that is at the path may clear it.
    void ClearStale(const std::string& name) noexcept override {
        UniqueFd stale;
        // Without create, a held name is given up at once and a missing file is not made. The lock
        // lasts until stale goes out of scope, after the files are removed.
        if (LockNameFile(LockPath(name), false, &stale) != LockOutcome::kTaken) {
            return;
        }
        const auto own = sockets_.find(name);
        RemoveNameFiles(directory_, name, stale.get(), own == sockets_.end() ? kNoSockets : own->second);
    }

private:
    [[nodiscard]] std::string LockPath(const std::string& name) const { return directory_ + "/" + name + ".lock"; }

    inline static const std::vector<std::string> kNoSockets;
    const std::string directory_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::vector<std::string>> sockets_;
};

}  // namespace

std::unique_ptr<EndpointFolderScan> ScanEndpointFolder(LiveEndpoints* found) noexcept {
    const ChosenDirectory chosen = ChooseDirectory();
    found->directory = chosen.path;
    // Looking must not make the folder, and the empty name asks only whether the shortest name
    // would fit.
    found->problem = CheckDirectory(chosen, false, {});
    if (!found->problem.empty()) {
        return nullptr;
    }
    auto scan = std::make_unique<SocketFolderScan>(chosen.path);
    if (!scan->Read()) {
        found->problem = "the IPC folder " + found->directory + " cannot be read: " + std::strerror(errno) + "; " +
                         OtherFolderFix(chosen);
        return nullptr;
    }
    return scan;
}

}  // namespace vantu::ipc
