/*
 * Binds a plug-in's three exports to function pointers and forwards the host's calls to them. Load
 * opens the library and creates an object only when all three exports are found, so the stored
 * pointers are non-null for the object's whole life. The destructor unloads the library, so no
 * plug-in call may still be running then.
 */
#include "sim/host/plugin_library.h"

namespace vantu::host {

HostResult<std::unique_ptr<PluginLibrary>> PluginLibrary::Load(const std::string& path) {
    const HostResult<void*> opened = OpenLibrary(path);
    if (!opened) {
        return opened.error();
    }
    void* const handle = *opened;
    const Export startUp = FindExport(handle, "StartUp");
    // Each look-up runs only if the one before it succeeded, so a null notify covers all three
    // cases. With StartUp present and ShutDown absent, Notify is not looked up and the message
    // names ShutDown.
    const Export shutDown = startUp != nullptr ? FindExport(handle, "ShutDown") : nullptr;
    const Export notify = shutDown != nullptr ? FindExport(handle, "Notify") : nullptr;
    if (notify == nullptr) {
        // No object owns the handle yet, so no destructor would unload it.
        CloseLibrary(handle);
        const char* const missing = startUp == nullptr ? "StartUp" : shutDown == nullptr ? "ShutDown" : "Notify";
        return HostError{HostFault::kPlugin, "the plug-in " + path + " does not export " + missing};
    }
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, reinterpret_cast<StartUpFunction>(startUp),
                                                            reinterpret_cast<ShutDownFunction>(shutDown),
                                                            reinterpret_cast<NotifyFunction>(notify)));
}

PluginLibrary::PluginLibrary(void* handle, StartUpFunction startUp, ShutDownFunction shutDown,
                             NotifyFunction notify) noexcept
    : m_handle(handle), m_startUp(startUp), m_shutDown(shutDown), m_notify(notify) {}

PluginLibrary::~PluginLibrary() { CloseLibrary(m_handle); }

std::int32_t PluginLibrary::StartUp() const noexcept { return m_startUp(); }

std::int32_t PluginLibrary::ShutDown() const noexcept { return m_shutDown(); }

std::int32_t PluginLibrary::Notify(const std::string& appName, const std::string& message) const noexcept {
    return m_notify(appName.c_str(), message.c_str(), static_cast<std::uint32_t>(message.size()));
}

}  // namespace vantu::host
