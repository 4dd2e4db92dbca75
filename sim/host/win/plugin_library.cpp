// The plug-in as a DLL: LoadLibraryW and GetProcAddress, by the path as UTF-8.
#include "sim/host/plugin_library.h"

#include <windows.h>

#include "sim/base/win/wide_text.h"

namespace vantu::host {
namespace {

// The system's message for an error code, without its line end.
std::string Describe(DWORD code) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

FARPROC Resolve(HMODULE module, const char* name, const std::string& path, std::string* error) {
    const FARPROC symbol = GetProcAddress(module, name);
    if (symbol == nullptr) {
        *error = "the plug-in " + path + " does not export " + name;
    }
    return symbol;
}

}  // namespace

HostResult<std::unique_ptr<PluginLibrary>> PluginLibrary::Load(const std::string& path) {
    std::string error;
    // A bare name would send LoadLibraryW through the DLL search order; users
    // mean the file in the current folder.
    const std::string file = path.find_first_of("/\\:") == std::string::npos ? ".\\" + path : path;
    const HMODULE module = LoadLibraryW(vantu::base::WideFromUtf8(file).c_str());
    if (module == nullptr) {
        return HostError{HostFault::kPlugin, "cannot load the plug-in " + path + ": " + Describe(GetLastError())};
    }
    const FARPROC startUp = Resolve(module, "StartUp", path, &error);
    const FARPROC shutDown = startUp != nullptr ? Resolve(module, "ShutDown", path, &error) : nullptr;
    const FARPROC notify = shutDown != nullptr ? Resolve(module, "Notify", path, &error) : nullptr;
    if (notify == nullptr) {
        FreeLibrary(module);
        return HostError{HostFault::kPlugin, error};
    }
    // Through the generic function type, which GCC accepts as a cast between
    // any two function types.
    using Generic = void (*)();
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(
        module, reinterpret_cast<StartUpFunction>(reinterpret_cast<Generic>(startUp)),
        reinterpret_cast<ShutDownFunction>(reinterpret_cast<Generic>(shutDown)),
        reinterpret_cast<NotifyFunction>(reinterpret_cast<Generic>(notify))));
}

PluginLibrary::~PluginLibrary() { FreeLibrary(static_cast<HMODULE>(m_handle)); }

}  // namespace vantu::host
