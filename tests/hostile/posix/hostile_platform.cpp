/*
 * Changes this process's own descriptor limits and priority, puts FIFOs at given paths and reads
 * another process's CPU time from /proc. LimitedCommand and RunLimited are the two ends of one
 * launch: the first builds a command line that starts this program again, and the second, in that
 * new process, lowers the limits and becomes the wanted program. Raising the limit and lowering
 * the priority are best effort, so their failures go unreported.
 */
#include "tests/hostile/hostile_platform.h"

#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace vantu::hostile {

std::uint32_t ThisProcessId() noexcept { return static_cast<std::uint32_t>(::getpid()); }

bool LimitDescriptors(std::uint64_t count) noexcept {
    rlimit limit{};
    // The soft limit may not pass the hard one: with a hard limit of 4096, a count of 8192 returns
    // false and changes nothing. The hard limit stays as it was, so RaiseDescriptorLimit can still
    // undo this.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < count)) {
        return false;
    }
    limit.rlim_cur = count;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void RaiseDescriptorLimit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void LowerPriority() noexcept {
    // On Linux this sets the calling thread's niceness, which the threads it
    // starts inherit.
    (void)::setpriority(PRIO_PROCESS, 0, 19);
}

bool PlaceUnsafeFile(const std::string& path) noexcept { return ::mkfifo(path.c_str(), 0600) == 0; }

bool ReplaceWithFifo(const std::string& path) noexcept {
    // mkfifo fails on a name that exists, so the FIFO is made beside the file and renamed over it,
    // which leaves no moment without an entry at the path.
    const std::string fifo = path + ".fifo";
    return ::mkfifo(fifo.c_str(), 0600) == 0 && ::rename(fifo.c_str(), path.c_str()) == 0;
}

std::vector<std::string> LimitedCommand(const std::string& self, const std::string& program,
                                        const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {self, "limited", std::to_string(kHostDescriptors), program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

int RunLimited(std::uint64_t descriptors, const std::vector<std::string>& command) noexcept {
    // Lowering the hard limit too keeps an unprivileged program from raising its soft limit again
    // after the exec.
    const rlimit limit{descriptors, descriptors};
    if (command.empty() || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::perror("vantu-hostile: limited");
        return 1;
    }
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::perror("vantu-hostile: limited");
    return 1;
}

std::optional<double> ProcessCpuMs(std::uint32_t pid) noexcept {
    try {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            return std::nullopt;
        }
        // The name in parentheses may hold spaces; utime and stime are the
        // 12th and 13th fields after it.
        const std::size_t close = line.rfind(')');
        // The search runs from the right because the name may itself contain a closing
        // parenthesis.
        if (close == std::string::npos) {
            return std::nullopt;
        }
        std::istringstream fields(line.substr(close + 1));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i >= 12) {
                ticks += std::stoull(field);
            }
        }
        // Ticks become milliseconds: 250 user and 50 system ticks at 100 per second give 3000.
        return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vantu::hostile
