/*
 * Loads a plugin library and ties its lifetime to the returned object. Load resolves both exports
 * before it builds that object, so a caller that gets one can rely on both entry points being
 * there. Destruction only unloads the module; it does not call ShutDown, which stays with the user
 * of the object.
 */
#include "bench/loaded_plugin.h"

#include "platform/win32.h"
#include "sim/base/win/wide_text.h"

namespace vantu::bench {
namespace {

// FARPROC is a stdcall type; the exports are cdecl, so the address is taken
// as a plain pointer first.
void* Symbol(HMODULE module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

}  // namespace

std::unique_ptr<LoadedPlugin> LoadedPlugin::Load(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryW(vantu::base::WideFromUtf8(path).c_str());
    if (module == nullptr) {
        *error = "cannot load " + path + ": error " + std::to_string(GetLastError());
        return nullptr;
    }
    const auto startUp = reinterpret_cast<Export>(Symbol(module, "StartUp"));
    const auto shutDown = reinterpret_cast<Export>(Symbol(module, "ShutDown"));
    // No object owns the module yet, so this path has to unload it.
    if (startUp == nullptr || shutDown == nullptr) {
        (void)FreeLibrary(module);
        *error = path + " does not export StartUp and ShutDown";
        return nullptr;
    }
    return std::unique_ptr<LoadedPlugin>(new LoadedPlugin(module, startUp, shutDown));
}

LoadedPlugin::LoadedPlugin(void* handle, Export startUp, Export shutDown) noexcept
    : handle_(handle), startUp_(startUp), shutDown_(shutDown) {}

LoadedPlugin::~LoadedPlugin() { (void)FreeLibrary(static_cast<HMODULE>(handle_)); }

}  // namespace vantu::bench
