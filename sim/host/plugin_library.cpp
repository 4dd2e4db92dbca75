#include "sim/host/plugin_library.h"

#include <dlfcn.h>

namespace vantu_host {
namespace {

void* Resolve(void* handle, const char* name, const std::string& path, std::string* error) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        *error = "the plug-in " + path + " does not export " + name;
    }
    return symbol;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string* error) {
    // RTLD_LOCAL keeps the plug-in's own symbols to itself, as a DLL's are.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load the plug-in " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return nullptr;
    }
    void* startUp = Resolve(handle, "StartUp", path, error);
    void* shutDown = startUp != nullptr ? Resolve(handle, "ShutDown", path, error) : nullptr;
    void* notify = shutDown != nullptr ? Resolve(handle, "Notify", path, error) : nullptr;
    if (notify == nullptr) {
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, reinterpret_cast<StartUpFunction>(startUp),
                                                            reinterpret_cast<ShutDownFunction>(shutDown),
                                                            reinterpret_cast<NotifyFunction>(notify)));
}

PluginLibrary::PluginLibrary(void* handle, StartUpFunction startUp, ShutDownFunction shutDown,
                             NotifyFunction notify) noexcept
    : m_handle(handle), m_startUp(startUp), m_shutDown(shutDown), m_notify(notify) {}

PluginLibrary::~PluginLibrary() { dlclose(m_handle); }

std::int32_t PluginLibrary::StartUp() const noexcept { return m_startUp(); }

std::int32_t PluginLibrary::ShutDown() const noexcept { return m_shutDown(); }

std::int32_t PluginLibrary::Notify(const std::string& appName, const std::string& message) const noexcept {
    return m_notify(appName.c_str(), message.c_str(), static_cast<std::uint32_t>(message.size()));
}

}  // namespace vantu_host
