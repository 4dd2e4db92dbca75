// UTF-8 to UTF-16 and back for the Windows calls of the benchmark.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vantu::bench {

// Converts in two passes: the first call, given no buffer, returns the length needed, and the
// second fills a string of that length. "Zü" is 3 bytes of UTF-8 and becomes 2 UTF-16 units.
inline std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(text.size());
    // An explicit size, not -1, keeps the terminator out of the count and lets inner NULs through.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    (void)MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

inline std::string Narrow(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(text.size());
    // A failed count is 0, which yields an empty string.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

}  // namespace vantu::bench
