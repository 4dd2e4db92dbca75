/*
 * Supplies the Windows side of the load test's platform functions: a process's memory use and its
 * name in reports, whether the host takes a store file, and unaltered line ends on stdout.
 */
#include "tests/load/load_platform.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>

#include "platform/win32.h"

// After <windows.h>, which it needs.
#include <psapi.h>

namespace vantu::load {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { static_cast<void>(CloseHandle(handle)); }
};
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace

std::optional<std::uint64_t> ResidentKib(std::uint32_t pid) {
    const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    // OpenProcess reports failure as null, which the smart pointer treats as empty and does not
    // close.
    if (!process) {
        return std::nullopt;
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) {
        return std::nullopt;
    }
    // Bytes to KiB, rounded down.
    return static_cast<std::uint64_t>(counters.WorkingSetSize) / 1024;
}

std::string_view ResidentMemoryName() noexcept { return "working set"; }

bool HostTakesStoreFile() noexcept { return false; }

// In text mode the C runtime would write each \n as \r\n.
void KeepOutputLineEnds() noexcept { static_cast<void>(_setmode(_fileno(stdout), _O_BINARY)); }

}  // namespace vantu::load
