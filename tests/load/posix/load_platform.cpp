/*
 * Answers the platform questions for Linux, taking a process's memory from the text of its /proc
 * status file.
 */
#include "tests/load/load_platform.h"

#include <cstdlib>
#include <fstream>

namespace vantu::load {

std::optional<std::uint64_t> ResidentKib(std::uint32_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // From "VmRSS:   5120 kB" the 6 drops the label, and strtoull skips the blanks and
            // stops at the unit, giving 5120.
            return std::strtoull(line.c_str() + 6, nullptr, 10);
        }
    }
    return std::nullopt;
}

std::string_view ResidentMemoryName() noexcept { return "VmRSS"; }

bool HostTakesStoreFile() noexcept { return true; }

void KeepOutputLineEnds() noexcept {}

}  // namespace vantu::load
