// Window classes, message-only windows and per-thread message queues.
//
// A window belongs to the thread that created it. A message posted to it from
// any thread is queued for that thread and dispatched by that thread's
// GetMessageW/DispatchMessageW loop. DestroyWindow drops what is still queued
// for the window. One window table serves the whole process.
#pragma once

#include "platform/posix/types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))
#define GWLP_USERDATA (-21)
#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_NCDESTROY 0x0082
#define WM_QUIT 0x0012
#define WM_USER 0x0400
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

extern "C" {
VANTU_WIN32_API ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass);
VANTU_WIN32_API BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance);
VANTU_WIN32_API HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                                            int x, int y, int width, int height, HWND parent, HMENU menu,
                                            HINSTANCE instance, LPVOID param);
VANTU_WIN32_API BOOL WINAPI DestroyWindow(HWND window);
VANTU_WIN32_API LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
VANTU_WIN32_API LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
VANTU_WIN32_API DWORD WINAPI GetWindowThreadProcessId(HWND window, DWORD* processId);
VANTU_WIN32_API BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VANTU_WIN32_API BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
VANTU_WIN32_API LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VANTU_WIN32_API BOOL WINAPI GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
VANTU_WIN32_API BOOL WINAPI PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
VANTU_WIN32_API BOOL WINAPI TranslateMessage(const MSG* message);
VANTU_WIN32_API LRESULT WINAPI DispatchMessageW(const MSG* message);
VANTU_WIN32_API void WINAPI PostQuitMessage(int exitCode);
VANTU_WIN32_API HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);
VANTU_WIN32_API BOOL WINAPI IsWindow(HWND window);
}
