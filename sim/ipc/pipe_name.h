// How the pipe transport names the pipe of an endpoint's channel: after the
// user's SID and the endpoint directory, so that the endpoints of different
// users or directories never share a pipe, then the endpoint name and the
// channel type. Tests that play a peer by hand name pipes the same way.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

namespace vantu::ipc {

// What every pipe of one user and directory starts with. The directory is
// hashed (FNV-1a, without case, as Windows compares paths) to keep the name
// short.
inline std::wstring PipeNamePrefix(const std::wstring& sidText, const std::wstring& directory) {
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : directory) {
        const wchar_t lower = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
        hash = (hash ^ static_cast<std::uint16_t>(lower)) * 1099511628211ull;
    }
    wchar_t hashText[17];
    std::swprintf(hashText, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return L"\\\\.\\pipe\\vantu." + sidText + L"." + hashText + L".";
}

// The endpoint name is ASCII, as endpoint names are.
inline std::wstring PipeNameOf(const std::wstring& prefix, std::string_view endpointName, std::uint32_t channelType) {
    return prefix + std::wstring(endpointName.begin(), endpointName.end()) + L"." + std::to_wstring(channelType);
}

}  // namespace vantu::ipc
