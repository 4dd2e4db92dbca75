// The Microsoft C runtime's formatting functions the plug-in calls.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/posix/types.h"

#define _TRUNCATE (static_cast<std::size_t>(-1))

extern "C" {
// Writes at most count characters; returns -1 and leaves the text without a
// NUL when it did not fit.
VANTU_WIN32_API int _snprintf(char* buffer, std::size_t count, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Writes at most count characters (or as many as fit, for _TRUNCATE) and
// always a NUL; returns -1 when the text was cut.
VANTU_WIN32_API int _vsnprintf_s(char* buffer, std::size_t bufferSize, std::size_t count, const char* format,
                                 va_list args) __attribute__((format(printf, 4, 0)));
}
