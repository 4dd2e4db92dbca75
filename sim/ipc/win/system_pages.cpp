/*
 * Takes whole pages of zeroed memory from Windows and gives them back.
 */
#include "sim/ipc/core/system_pages.h"

#include <windows.h>

namespace vantu::ipc {

void* AllocateSystemPages(std::size_t bytes) noexcept {
    return ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// MEM_RELEASE frees the whole reservation, so the size must be 0 and the address the one
// VirtualAlloc returned.
void FreeSystemPages(void* memory, std::size_t) noexcept { ::VirtualFree(memory, 0, MEM_RELEASE); }

}  // namespace vantu::ipc
