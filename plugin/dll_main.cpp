// The load entry point starts nothing: everything starts in StartUp. It has
// one duty of its own, giving back the TLS index of the runtime linked into
// this DLL.
//
// The C++ runtime is linked in whole (no runtime DLL ships beside the
// plug-in), and with it the posix thread library. At load, the frame
// registration that lets exceptions unwind through this DLL runs a
// pthread_once, which makes the thread library take a TLS index for its
// per-thread record. That library expects to live as long as the process and
// never frees the index, so each load and unload cost one of the process's
// 1,088 indexes until the host aborted. Its calls to TlsAlloc come here
// instead, through the import slot below, and the index goes back when the
// DLL is unloaded.
//
// Only mingw GCC with the posix thread model links that library in, so only
// that build compiles this file (plugin/CMakeLists.txt); other toolchains get
// the default entry point. The test dll_tls_alloc_callers reads the link map
// and fails if anything but that library calls TlsAlloc in the DLL.
#include <atomic>

#include "platform/win32.h"

namespace {

// The index the runtime took, if any. It takes one per load, under its own
// once guard.
std::atomic<DWORD> g_runtimeTlsIndex{TLS_OUT_OF_INDEXES};

DWORD WINAPI RuntimeTlsAlloc() {
    // Looked up on each call: a function-local static would need the runtime's
    // own guard, which is not ready this early.
    using TlsAllocFunction = DWORD(WINAPI*)();
    const auto tlsAlloc = reinterpret_cast<TlsAllocFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "TlsAlloc")));
    if (tlsAlloc == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return TLS_OUT_OF_INDEXES;
    }
    const DWORD index = tlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) {
        // Only the first is remembered: the runtime takes no second one, and
        // should it ever, a leak is the worst outcome, never an index freed
        // under it.
        DWORD none = TLS_OUT_OF_INDEXES;
        (void)g_runtimeTlsIndex.compare_exchange_strong(none, index);
    }
    return index;
}

}  // namespace

// The import slot the linked-in runtime calls TlsAlloc through. Defined here,
// it satisfies the runtime's reference before the kernel32 import library is
// searched; this DLL's own code never calls TlsAlloc.
extern "C" [[gnu::used]] DWORD(WINAPI* const g_runtimeTlsAllocImport)() __asm__("__imp__TlsAlloc@0") = &RuntimeTlsAlloc;

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    // Only on FreeLibrary (reserved is null): at process exit every index goes
    // anyway. What runs after this in the unload (the runtime's destructors
    // and frame deregistration) no longer reads the index.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        const DWORD index = g_runtimeTlsIndex.exchange(TLS_OUT_OF_INDEXES);
        if (index != TLS_OUT_OF_INDEXES) {
            (void)TlsFree(index);
        }
    }
    return TRUE;
}
