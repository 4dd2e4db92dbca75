#include "tests/hostile/hostile_platform.h"

#include "platform/win32.h"

namespace vantu_hostile {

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

}  // namespace vantu_hostile
