#include "tests/load/load_platform.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>

namespace vantu::load {

std::optional<std::uint64_t> ResidentKib(std::uint32_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtoull(line.c_str() + 6, nullptr, 10);
        }
    }
    return std::nullopt;
}

std::string_view ResidentMemoryName() noexcept { return "VmRSS"; }

std::optional<std::string> MakePrivateFolder() {
    // mkdtemp makes the folder with mode 0700.
    char pattern[] = "/tmp/vantu-load-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        return std::nullopt;
    }
    return std::string(pattern);
}

bool HostTakesStoreFile() noexcept { return true; }

void KeepOutputLineEnds() noexcept {}

void IgnoreBrokenPipes() noexcept { static_cast<void>(::signal(SIGPIPE, SIG_IGN)); }

}  // namespace vantu::load
