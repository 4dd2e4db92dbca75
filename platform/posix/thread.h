// Threads and handles: _beginthreadex, WaitForSingleObject, CloseHandle.
// A thread handle stays valid after the thread ends, until CloseHandle.
#pragma once

#include "platform/posix/types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 0x00000103u

extern "C" {
VANTU_WIN32_API std::uintptr_t _beginthreadex(void* security, unsigned stackSize,
                                              unsigned (*startAddress)(void*), void* argument,
                                              unsigned initFlags, unsigned* threadId);
VANTU_WIN32_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
VANTU_WIN32_API BOOL WINAPI CloseHandle(HANDLE handle);
// STILL_ACTIVE while the thread runs; its procedure's result once it has ended.
VANTU_WIN32_API BOOL WINAPI GetExitCodeThread(HANDLE thread, DWORD* exitCode);
VANTU_WIN32_API DWORD WINAPI GetCurrentProcessId();
VANTU_WIN32_API DWORD WINAPI GetCurrentThreadId();
VANTU_WIN32_API void WINAPI Sleep(DWORD milliseconds);
}
