// What the hostile-app test needs of the platform beyond the load run's
// (tests/load/load_platform.h): its process id and descriptor limits, and
// what an app can put where a name's lock file goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantu::hostile {

[[nodiscard]] std::uint32_t ThisProcessId() noexcept;

// The soft limit on open descriptors, which children inherit; false when it
// cannot be set. Windows has no such limit and always succeeds.
bool LimitDescriptors(std::uint64_t count) noexcept;
// Lifts the soft limit to the hard one, for an attacker that holds more
// connections than the host may.
void RaiseDescriptorLimit() noexcept;

// The lowest CPU priority for this process and the threads it starts later,
// so that on a machine of few cores an attacker's own CPU use does not pass
// for the host's unfairness.
void LowerPriority() noexcept;

// Makes at the path something an opener of a file could wait on: a FIFO.
// Windows has none in a folder, so there it is a folder, the one thing not a
// file an app can make there.
[[nodiscard]] bool PlaceUnsafeFile(const std::string& path) noexcept;
// Puts a FIFO in the place of the file at the path; false where a held lock
// file cannot be replaced (Windows).
[[nodiscard]] bool ReplaceWithFifo(const std::string& path) noexcept;
// The CPU time a running process has used, in milliseconds, read by its
// id; nullopt when it cannot be read.
[[nodiscard]] std::optional<double> ProcessCpuMs(std::uint32_t pid) noexcept;

// The host's descriptor limit during the run, as the idle-connections
// attack's figures were first measured.
inline constexpr std::uint64_t kHostDescriptors = 1024;

// The host raises its soft limit to the hard one as it starts, so the run
// starts it through this program's "limited" command, which lowers both to
// kHostDescriptors first: the host's channels then keep the cap they keep on
// a machine of the usual limits. Where there is no such limit the host starts
// as it is. The program and arguments to start for the given ones.
[[nodiscard]] std::vector<std::string> LimitedCommand(const std::string& self, const std::string& program,
                                                      const std::vector<std::string>& arguments);
// The "limited" command: runs the program in place of this process with its
// descriptors limited, soft and hard; returns only when it cannot.
[[nodiscard]] int RunLimited(std::uint64_t descriptors, const std::vector<std::string>& command) noexcept;

}  // namespace vantu::hostile
