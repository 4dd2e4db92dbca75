#include "sim/host/plugin_library.h"

namespace vantu::host {

PluginLibrary::PluginLibrary(void* handle, StartUpFunction startUp, ShutDownFunction shutDown,
                             NotifyFunction notify) noexcept
    : m_handle(handle), m_startUp(startUp), m_shutDown(shutDown), m_notify(notify) {}

std::int32_t PluginLibrary::StartUp() const noexcept { return m_startUp(); }

std::int32_t PluginLibrary::ShutDown() const noexcept { return m_shutDown(); }

std::int32_t PluginLibrary::Notify(const std::string& appName, const std::string& message) const noexcept {
    return m_notify(appName.c_str(), message.c_str(), static_cast<std::uint32_t>(message.size()));
}

}  // namespace vantu::host
