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

}  // namespace

HostResult<void*> PluginLibrary::OpenLibrary(const std::string& path) {
    // A bare name would send LoadLibraryW through the DLL search order; users
    // mean the file in the current folder.
    const std::string file = path.find_first_of("/\\:") == std::string::npos ? ".\\" + path : path;
    const HMODULE module = LoadLibraryW(vantu::base::WideFromUtf8(file).c_str());
    if (module == nullptr) {
        return HostError{HostFault::kPlugin, "cannot load the plug-in " + path + ": " + Describe(GetLastError())};
    }
    return static_cast<void*>(module);
}

PluginLibrary::Export PluginLibrary::FindExport(void* handle, const char* name) noexcept {
    return reinterpret_cast<Export>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void PluginLibrary::CloseLibrary(void* handle) noexcept { FreeLibrary(static_cast<HMODULE>(handle)); }

}  // namespace vantu::host
