// OutputDebugStringA writes to a process-wide sink: stderr when the
// VANTU_DEBUG_OUTPUT environment variable is set, nowhere otherwise, and to the
// capture of platform/posix/test_controls.h while a test holds one.
#pragma once

#include "platform/posix/types.h"

extern "C" {
VANTU_WIN32_API void WINAPI OutputDebugStringA(LPCSTR text);
}
