/*
 * Checks names byte by byte against a fixed alphabet and turns a raw C string into a view of
 * bounded length; the empty view BoundedName gives for bad input fails IsValidEndpointName, so
 * callers can chain the two.
 */
#include "sim/ipc/core/endpoint_name.h"

#include <cstring>

namespace vantu::ipc {

bool IsValidEndpointName(std::string_view name) noexcept {
    if (name.empty() || name.size() > kMaxEndpointNameBytes || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string_view BoundedName(const char* name) noexcept {
    if (name == nullptr) {
        return {};
    }
    // Looking one byte past the limit is enough to tell a 37-byte name, which passes, from a
    // longer one, which counts as 38.
    const std::size_t length = strnlen(name, kMaxEndpointNameBytes + 1);
    if (length > kMaxEndpointNameBytes) {
        return {};
    }
    return std::string_view(name, length);
}

}  // namespace vantu::ipc
