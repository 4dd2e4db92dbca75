// The plug-in as a shared object: dlopen and dlsym.
#include "sim/host/plugin_library.h"

#include <dlfcn.h>

namespace vantu::host {

HostResult<void*> PluginLibrary::OpenLibrary(const std::string& path) {
    // A name without a slash would send dlopen to the library search path;
    // users mean the file in the current folder. RTLD_LOCAL keeps the
    // plug-in's own symbols to itself, as a DLL's are.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return HostError{HostFault::kPlugin,
                         "cannot load the plug-in " + path + ": " + (reason != nullptr ? reason : "unknown reason")};
    }
    return handle;
}

PluginLibrary::Export PluginLibrary::FindExport(void* handle, const char* name) noexcept {
    return reinterpret_cast<Export>(dlsym(handle, name));
}

void PluginLibrary::CloseLibrary(void* handle) noexcept { dlclose(handle); }

}  // namespace vantu::host
