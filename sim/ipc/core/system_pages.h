// Memory for large buffers taken from the system in whole pages and given
// back to it when freed, so a burst of large messages leaves the process no
// bigger than before: the C heap would keep it at its peak. Each backend
// defines these.
#pragma once

#include <cstddef>

namespace vantu::ipc {

// Sizes from here on take pages of their own.
inline constexpr std::size_t kSystemPagesFrom = 128 * 1024;

// Null when the system has no memory to give.
[[nodiscard]] void* AllocateSystemPages(std::size_t bytes) noexcept;
// Takes exactly what AllocateSystemPages returned, with the same size.
void FreeSystemPages(void* memory, std::size_t bytes) noexcept;

}  // namespace vantu::ipc
