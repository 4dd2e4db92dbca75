// The plug-in loaded by path, as a host loads it, with the two exports the
// benchmarks call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vantu::bench {

// Threading: loaded, called and destroyed on the UI thread.
class LoadedPlugin {
public:
    // Null when the library cannot be loaded or lacks an export; *error says why.
    [[nodiscard]] static std::unique_ptr<LoadedPlugin> Load(const std::string& path, std::string* error);

    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
    ~LoadedPlugin();

    [[nodiscard]] std::int32_t StartUp() const noexcept { return startUp_(); }
    std::int32_t ShutDown() const noexcept { return shutDown_(); }

private:
    using Export = std::int32_t (*)();
    LoadedPlugin(void* handle, Export startUp, Export shutDown) noexcept;

    void* handle_;
    Export startUp_;
    Export shutDown_;
};

}  // namespace vantu::bench
