// The load entry point does no work: everything starts in StartUp.
#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
