// The program's folder from GetModuleFileNameW, as UTF-8.
#include "sim/host/install_layout.h"

#include <windows.h>

#include "sim/base/win/wide_text.h"

namespace vantu::host {

const char kPathSeparator = '\\';

std::optional<std::string> ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // Cut to fit: a longer buffer, up to the longest path the system has.
        if (path.size() >= 32768) {
            return std::nullopt;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return std::nullopt;
    }
    return vantu::base::Utf8FromWide(std::wstring_view(path).substr(0, separator));
}

bool IsRegularFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(vantu::base::WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace vantu::host
