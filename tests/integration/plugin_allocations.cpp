#include "tests/integration/plugin_allocations.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<bool> g_spent{false};
std::atomic<const void*> g_imageBase{nullptr};
std::atomic<std::size_t> g_successesLeft{0};
// Set while this thread asks the loader whose code called, so that an
// allocation the loader might make on the way is not judged in turn.
thread_local bool t_judging = false;

const void* ImageBase(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

bool FromThePlugin(const void* caller) {
    t_judging = true;
    const bool fromPlugin = ImageBase(caller) == g_imageBase.load();
    t_judging = false;
    return fromPlugin;
}

bool ShouldFail(const void* caller) {
    if (!g_armed.load() || t_judging || !FromThePlugin(caller)) {
        return false;
    }
    if (g_successesLeft.load() > 0) {
        g_successesLeft.fetch_sub(1);
        return false;
    }
    g_armed.store(false);
    g_spent.store(true);
    return true;
}

void* Allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

namespace plugin_allocations {

void FailAfter(std::size_t successes, const void* imageAddress) {
    g_imageBase.store(ImageBase(imageAddress));
    g_successesLeft.store(successes);
    g_spent.store(false);
    g_armed.store(true);
}

bool Disarm() {
    g_armed.store(false);
    return g_spent.exchange(false);
}

}  // namespace plugin_allocations

// The plain and nothrow forms, with the deletes that match them; the array
// forms of the runtime come through these, or, under a sanitizer, keep to its
// own pairs.
void* operator new(std::size_t size) {
    void* const memory = ShouldFail(__builtin_return_address(0)) ? nullptr : Allocate(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return ShouldFail(__builtin_return_address(0)) ? nullptr : Allocate(size);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept { std::free(memory); }
