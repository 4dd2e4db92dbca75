// The Microsoft C runtime's bounded formatting, on top of vsnprintf.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/crt.h"

namespace {

// The whole formatted text, or false for a format error.
bool Format(std::string& text, const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        return false;
    }
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return true;
}

}  // namespace

extern "C" {

int _snprintf(char* buffer, std::size_t count, const char* format, ...) {
    if (format == nullptr || (buffer == nullptr && count != 0)) {
        return -1;
    }
    std::string text;
    va_list args;
    va_start(args, format);
    const bool ok = Format(text, format, args);
    va_end(args);
    if (!ok) {
        return -1;
    }
    if (text.size() < count) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<int>(text.size());
    }
    // As msvcrt does: exactly count characters fit without their NUL and count
    // as written; anything longer is cut to count characters and reports -1.
    if (count != 0) {
        std::memcpy(buffer, text.data(), count);
    }
    return text.size() == count ? static_cast<int>(count) : -1;
}

int _vsnprintf_s(char* buffer, std::size_t bufferSize, std::size_t count, const char* format, va_list args) {
    if (buffer == nullptr || bufferSize == 0 || format == nullptr) {
        return -1;
    }
    std::string text;
    if (!Format(text, format, args)) {
        buffer[0] = 0;
        return -1;
    }
    std::size_t limit = 0;
    if (count == _TRUNCATE) {
        limit = bufferSize - 1;
    } else if (count < bufferSize) {
        limit = count;
    } else if (text.size() < bufferSize) {
        limit = text.size();
    } else {
        // A count that does not bound the buffer and a text that does not fit:
        // the buffer is emptied, as the checked runtime does.
        buffer[0] = 0;
        return -1;
    }
    const std::size_t written = text.size() < limit ? text.size() : limit;
    std::memcpy(buffer, text.data(), written);
    buffer[written] = 0;
    return written == text.size() ? static_cast<int>(written) : -1;
}

}  // extern "C"
