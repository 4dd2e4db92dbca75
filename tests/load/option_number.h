// A number on the command line of the load programs.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace vantu::load {

// The whole text as a decimal number without a sign; false for anything
// else.
[[nodiscard]] inline bool ReadNumber(const char* text, std::uint64_t* value) {
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || *text == '-') {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace vantu::load
