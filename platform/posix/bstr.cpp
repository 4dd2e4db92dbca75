// BSTR: a 32-bit byte length, the UTF-16 text, and a NUL; the BSTR points at
// the text. A null BSTR is the empty text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/posix/bstr.h"

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::uint32_t* PrefixOf(BSTR text) { return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix); }

}  // namespace

extern "C" {

BSTR WINAPI SysAllocStringLen(const WCHAR* text, UINT length) {
    // The byte length must fit its 32-bit prefix.
    if (length > (UINT32_MAX - kPrefix - sizeof(WCHAR)) / sizeof(WCHAR)) {
        return nullptr;
    }
    const std::size_t bytes = std::size_t{length} * sizeof(WCHAR);
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(WCHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    const auto byteLength = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteLength, kPrefix);
    auto* result = reinterpret_cast<BSTR>(block + kPrefix);
    if (text != nullptr) {
        std::memcpy(result, text, bytes);
    } else {
        // Windows leaves the text undefined; zeros are kinder to callers.
        std::memset(result, 0, bytes);
    }
    result[length] = 0;
    return result;
}

BSTR WINAPI SysAllocString(const WCHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    UINT length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return SysAllocStringLen(text, length);
}

void WINAPI SysFreeString(BSTR text) {
    if (text != nullptr) {
        std::free(PrefixOf(text));
    }
}

UINT WINAPI SysStringLen(BSTR text) {
    if (text == nullptr) {
        return 0;
    }
    std::uint32_t byteLength;
    std::memcpy(&byteLength, PrefixOf(text), kPrefix);
    return byteLength / sizeof(WCHAR);
}

}  // extern "C"
