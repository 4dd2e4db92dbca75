// Sole owner of a kernel handle; neither null nor INVALID_HANDLE_VALUE is one.
#pragma once

#include <windows.h>

#include <utility>

namespace vantuipc {

// Closes its handle when destroyed or reset. Moving passes the handle on and leaves the source
// null, so one object at a time closes it.
class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        // The other side lets go first, so moving an object onto itself finds null in reset and
        // keeps its handle.
        reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] HANDLE get() const noexcept { return handle_; }
    // Both values are tested because Windows calls differ in how they report failure: CreateFileW
    // gives INVALID_HANDLE_VALUE, OpenProcess gives null.
    [[nodiscard]] bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) noexcept {
        if (valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

static_assert(sizeof(UniqueHandle) == sizeof(HANDLE), "stands where a raw handle would");

}  // namespace vantuipc
