/*
 * Maps zero-filled private memory straight from the kernel and turns MAP_FAILED, which is not
 * null, into a null result.
 */
#include "sim/ipc/core/system_pages.h"

#include <sys/mman.h>

namespace vantu::ipc {

void* AllocateSystemPages(std::size_t bytes) noexcept {
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void FreeSystemPages(void* memory, std::size_t bytes) noexcept { ::munmap(memory, bytes); }

}  // namespace vantu::ipc
