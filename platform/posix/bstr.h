// BSTR as on Windows: UTF-16 text preceded by its byte length (32 bits), and
// followed by a NUL; the pointer addresses the text. A null BSTR is the empty text.
#pragma once

#include "platform/posix/types.h"

using BSTR = WCHAR*;

extern "C" {
VANTU_WIN32_API BSTR WINAPI SysAllocString(const WCHAR* text);
VANTU_WIN32_API BSTR WINAPI SysAllocStringLen(const WCHAR* text, UINT length);
VANTU_WIN32_API void WINAPI SysFreeString(BSTR text);
VANTU_WIN32_API UINT WINAPI SysStringLen(BSTR text);
}
