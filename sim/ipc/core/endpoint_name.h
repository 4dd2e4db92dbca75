// Endpoint names are also file names of the socket transport, so only a
// narrow, path-safe alphabet is allowed.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantu::ipc {

inline constexpr std::size_t kMaxEndpointNameBytes = 37;

// 1 to 37 bytes of [A-Za-z0-9_.-], and not "." or "..".
[[nodiscard]] bool IsValidEndpointName(std::string_view name) noexcept;

// Reads a NUL-terminated name without looking past the longest valid one; an
// empty view stands for null or a name that is too long.
[[nodiscard]] std::string_view BoundedName(const char* name) noexcept;

}  // namespace vantu::ipc
