// The plug-in as the host sees it: a library loaded by path and its three
// exports, nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/host/host_error.h"

namespace vantu::host {

// Owns one loaded plug-in library and unloads it when destroyed. Only the
// exports StartUp, ShutDown and Notify are resolved and called. Loading, the
// look-up of an export and the unloading are the platform's (posix/: dlopen;
// win/: LoadLibraryW); which exports must be there, and the calls, are shared.
//
// Threading: loaded and destroyed by the main thread, which is the host's UI
// thread; StartUp and ShutDown are called there. Notify may be called from any
// thread while the plug-in runs, never during StartUp or ShutDown (the caller
// ensures this).
class PluginLibrary {
public:
    // Loads the library at path (a name without a slash: the file in the
    // current folder) and resolves the three exports, or tells what is wrong.
    [[nodiscard]] static HostResult<std::unique_ptr<PluginLibrary>> Load(const std::string& path);

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    [[nodiscard]] std::int32_t StartUp() const noexcept;
    std::int32_t ShutDown() const noexcept;
    // The message is sent as its bytes, without a terminating NUL.
    std::int32_t Notify(const std::string& appName, const std::string& message) const noexcept;

private:
    using StartUpFunction = std::int32_t (*)();
    using ShutDownFunction = std::int32_t (*)();
    using NotifyFunction = std::int32_t (*)(const char* pszAppName, const char* pszMsg, std::uint32_t nMsgLen);

    // Any function's address, which GCC casts to and from every function type.
    using Export = void (*)();

    PluginLibrary(void* handle, StartUpFunction startUp, ShutDownFunction shutDown, NotifyFunction notify) noexcept;

    // The platform's part: the library's handle, or why it cannot be loaded
    // (a path without a folder is the file in the current folder); an
    // export's address, or null; the unloading.
    [[nodiscard]] static HostResult<void*> OpenLibrary(const std::string& path);
    [[nodiscard]] static Export FindExport(void* handle, const char* name) noexcept;
    static void CloseLibrary(void* handle) noexcept;

    void* m_handle;  // the dlopen handle or the HMODULE
    StartUpFunction m_startUp;
    ShutDownFunction m_shutDown;
    NotifyFunction m_notify;
};

}  // namespace vantu::host
