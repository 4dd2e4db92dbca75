// The plug-in as a shared object: dlopen and dlsym.
#include "sim/host/plugin_library.h"

#include <dlfcn.h>

namespace vantu::host {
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

HostResult<std::unique_ptr<PluginLibrary>> PluginLibrary::Load(const std::string& path) {
    std::string error;
    // A name without a slash would send dlopen to the library search path;
    // users mean the file in the current folder. RTLD_LOCAL keeps the
    // plug-in's own symbols to itself, as a DLL's are.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return HostError{HostFault::kPlugin, "cannot load the plug-in " + path + ": " + (reason != nullptr ? reason : "unknown reason")};
    }
    void* startUp = Resolve(handle, "StartUp", path, &error);
    void* shutDown = startUp != nullptr ? Resolve(handle, "ShutDown", path, &error) : nullptr;
    void* notify = shutDown != nullptr ? Resolve(handle, "Notify", path, &error) : nullptr;
    if (notify == nullptr) {
        dlclose(handle);
        return HostError{HostFault::kPlugin, error};
    }
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, reinterpret_cast<StartUpFunction>(startUp),
                                                            reinterpret_cast<ShutDownFunction>(shutDown),
                                                            reinterpret_cast<NotifyFunction>(notify)));
}

PluginLibrary::~PluginLibrary() { dlclose(m_handle); }

}  // namespace vantu::host
