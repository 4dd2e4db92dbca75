// Sole owner of a kernel handle; neither null nor INVALID_HANDLE_VALUE is one.
#pragma once

#include <windows.h>

#include "sim/ipc/core/unique_resource.h"

namespace vantu::ipc {

struct HandleTraits {
    using Type = HANDLE;
    static constexpr HANDLE kNone = nullptr;
    static bool IsValid(HANDLE handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) noexcept { ::CloseHandle(handle); }
};

using UniqueHandle = UniqueResource<HandleTraits>;

static_assert(sizeof(UniqueHandle) == sizeof(HANDLE), "stands where a raw handle would");

}  // namespace vantu::ipc
