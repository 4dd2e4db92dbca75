// What the load driver and apps need of the platform they run on: the host's
// memory, how the host keeps its store, and the standard streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::load {

// The resident memory of a running process in KiB, read by its id: VmRSS on
// Linux, the working set on Windows; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> ResidentKib(std::uint32_t pid);

// The name of that figure in the report.
[[nodiscard]] std::string_view ResidentMemoryName() noexcept;

// The Windows host keeps its store in memory and refuses a store file.
[[nodiscard]] bool HostTakesStoreFile() noexcept;

// Stdout writes each '\n' as it is; the Windows C runtime's text mode would
// make it "\r\n", which the driver's line reader does not take.
void KeepOutputLineEnds() noexcept;

}  // namespace vantu::load
