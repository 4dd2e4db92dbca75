// What the hostile-app test needs of the platform beyond the load run's
// (tests/load/load_platform.h): its process id and descriptor limits, and
// what an app can put where a name's lock file goes.
#pragma once

#include <cstdint>
#include <string>

namespace vantu_hostile {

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

// The host's descriptor limit during the run, as the idle-connections
// attack's figures were first measured.
inline constexpr std::uint64_t kHostDescriptors = 1024;

}  // namespace vantu_hostile
