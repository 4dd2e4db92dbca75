/*
 * Gives the hostile tests their process helpers on Windows: the process id, priority, CPU time,
 * command line and a path occupied by a directory. Helpers that have nothing to do here return a
 * fixed result, so callers need no platform branches.
 */
#include "tests/hostile/hostile_platform.h"

#include <memory>

#include "platform/win32.h"

namespace vantu::hostile {
namespace {

// unique_ptr skips its deleter for null, which is also what OpenProcess returns on failure, so a
// failed open closes nothing.
struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { static_cast<void>(::CloseHandle(handle)); }
};
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace

std::uint32_t ThisProcessId() noexcept { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

bool LimitDescriptors(std::uint64_t) noexcept { return true; }

void RaiseDescriptorLimit() noexcept {}

void LowerPriority() noexcept { (void)::SetPriorityClass(::GetCurrentProcess(), IDLE_PRIORITY_CLASS); }

bool PlaceUnsafeFile(const std::string& path) noexcept {
    return ::CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool ReplaceWithFifo(const std::string&) noexcept { return false; }
std::vector<std::string> LimitedCommand(const std::string&, const std::string& program,
                                        const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

int RunLimited(std::uint64_t, const std::vector<std::string>&) noexcept { return 1; }

std::optional<double> ProcessCpuMs(std::uint32_t pid) noexcept {
    const ScopedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!process || !::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    // A FILETIME is a count of 100 ns units split in two halves: high 1 and low 0 make 4294967296
    // units.
    const auto hundredNs = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // 10000 units make a millisecond: 150000 of kernel and 50000 of user time give 20.0.
    return static_cast<double>(hundredNs(kernel) + hundredNs(user)) / 10000.0;
}

}  // namespace vantu::hostile
