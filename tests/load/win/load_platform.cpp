#include "tests/load/load_platform.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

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
    if (!process) {
        return std::nullopt;
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(counters.WorkingSetSize) / 1024;
}

std::string_view ResidentMemoryName() noexcept { return "working set"; }

std::optional<std::string> MakePrivateFolder() {
    // In the user's own temporary folder, whose permissions the new one takes.
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) {
        return std::nullopt;
    }
    const std::wstring stem = L"vantu-load-" + std::to_wstring(GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / (stem + L"-" + std::to_wstring(attempt));
        if (std::filesystem::create_directory(folder, failed)) {
            return folder.u8string();
        }
        if (failed) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool HostTakesStoreFile() noexcept { return false; }

void KeepOutputLineEnds() noexcept { static_cast<void>(_setmode(_fileno(stdout), _O_BINARY)); }

// A write to a pipe without a reader fails with an error on Windows; no
// signal ends the process.
void IgnoreBrokenPipes() noexcept {}

}  // namespace vantu::load
