#include "sim/app/host_locator.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace vantuapp {
namespace {

constexpr std::string_view kHostPrefix = "Vantu_";
constexpr std::string_view kLockSuffix = ".lock";

std::string EndpointDirectory() {
    if (const char* dir = std::getenv("VANTU_IPC_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/vantu";
    }
    return "/tmp/vantu-" + std::to_string(getuid());
}

// Asks whether another process holds a write lock on the file; this process
// holds no host's lock, so opening and closing the file drops nothing.
bool IsLocked(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool locked = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return locked;
}

}  // namespace

HostSearch FindLiveHosts() {
    HostSearch search;
    search.directory = EndpointDirectory();
    DIR* dir = opendir(search.directory.c_str());
    if (dir == nullptr) {
        return search;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (file.size() <= kHostPrefix.size() + kLockSuffix.size() || file.substr(0, kHostPrefix.size()) != kHostPrefix ||
            file.substr(file.size() - kLockSuffix.size()) != kLockSuffix) {
            continue;
        }
        if (IsLocked(search.directory + "/" + std::string(file))) {
            search.liveHosts.emplace_back(file.substr(0, file.size() - kLockSuffix.size()));
        }
    }
    closedir(dir);
    std::sort(search.liveHosts.begin(), search.liveHosts.end());
    return search;
}

std::string DescribeHostSearch(const HostSearch& search) {
    if (search.liveHosts.empty()) {
        return "no host is running: there is no live Vantu_* endpoint in " + search.directory +
               " (start vantu-host, or name the host with --host or VANTU_HOST)";
    }
    std::string names;
    for (const std::string& name : search.liveHosts) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return "several hosts are running in " + search.directory + " (" + names + "); choose one with --host or VANTU_HOST";
}

}  // namespace vantuapp
