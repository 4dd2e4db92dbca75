/*
 * Loads a shared library and resolves its StartUp and ShutDown exports, handing back an object
 * only when both are found. That object owns the library handle and closes it when destroyed.
 */
#include "bench/loaded_plugin.h"

#include <dlfcn.h>

namespace vantu::bench {

std::unique_ptr<LoadedPlugin> LoadedPlugin::Load(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved symbol fail here, with a reason, and not later in the middle of
    // a measurement.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return nullptr;
    }
    void* startUp = dlsym(handle, "StartUp");
    void* shutDown = dlsym(handle, "ShutDown");
    if (startUp == nullptr || shutDown == nullptr) {
        dlclose(handle);
        *error = path + " does not export StartUp and ShutDown";
        return nullptr;
    }
    return std::unique_ptr<LoadedPlugin>(
        new LoadedPlugin(handle, reinterpret_cast<Export>(startUp), reinterpret_cast<Export>(shutDown)));
}

LoadedPlugin::LoadedPlugin(void* handle, Export startUp, Export shutDown) noexcept
    : handle_(handle), startUp_(startUp), shutDown_(shutDown) {}

// The two export pointers lead into the library, so neither may be called after this.
LoadedPlugin::~LoadedPlugin() { dlclose(handle_); }

}  // namespace vantu::bench
