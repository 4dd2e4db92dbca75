// Sole owner of a file descriptor; -1 means none.
#pragma once

#include <unistd.h>

#include "sim/ipc/core/unique_resource.h"

namespace vantu::ipc {

struct FdTraits {
    using Type = int;
    static constexpr int kNone = -1;
    static bool IsValid(int fd) noexcept { return fd >= 0; }
    static void Close(int fd) noexcept { ::close(fd); }
};

using UniqueFd = UniqueResource<FdTraits>;

static_assert(sizeof(UniqueFd) == sizeof(int), "stands where a raw descriptor would");

}  // namespace vantu::ipc
