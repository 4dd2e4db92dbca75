/*
 * Gives an endpoint name to one holder at a time through a lock file per name, and builds the
 * names of the holder's pipes. Start checks the name, prepares the folder, opens the lock file and
 * writes the process id into it; the open handle then moves into the endpoint, which keeps the
 * name held. LastHolderOf and FindLiveEndpoints look at the same files from outside, one for the
 * process id and the other for whether the file is still held, so all three must build the path
 * with LockPath.
 */
#include "sim/ipc/win/pipe_endpoint.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>

#include "sim/ipc/endpoint_name.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/win/pipe_channel_io.h"

namespace vantuipc {
namespace {

std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Gives an empty string when the variable is unset, empty or too long. For a value that does not
// fit, the call returns the size it needs, and the buffer must not be read.
std::wstring Environment(const wchar_t* variable) {
    wchar_t value[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(variable, value, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(value, length);
}

// $VANTU_IPC_DIR, else %LOCALAPPDATA%\vantu, as a full path.
std::optional<std::wstring> ChooseDirectory() {
    std::wstring chosen = Environment(L"VANTU_IPC_DIR");
    if (chosen.empty()) {
        const std::wstring local = Environment(L"LOCALAPPDATA");
        if (local.empty()) {
            return std::nullopt;
        }
        chosen = local + L"\\vantu";
    }
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(chosen.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        return std::nullopt;
    }
    std::wstring directory(full, length);
    while (directory.size() > 3 && (directory.back() == L'\\' || directory.back() == L'/')) {
        directory.pop_back();
    }
    return directory;
}

// The directory must be a real directory, not a link elsewhere; a missing one
// is made for this user alone.
std::optional<std::wstring> PrepareDirectory(UserSecurity& security) {
    const std::optional<std::wstring> chosen = ChooseDirectory();
    if (!chosen) {
        return std::nullopt;
    }
    const std::wstring& directory = *chosen;
    // An existing folder passes here, and the attributes read next decide about old and new alike.
    // Only the last folder of the path is made, so a missing parent fails the call.
    if (!::CreateDirectoryW(directory.c_str(), security.attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::nullopt;
    }
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return std::nullopt;
    }
    return directory;
}

// Windows opens a device for CON.lock, NUL.lock and the like, whatever the
// folder: such names are refused.
bool IsDeviceName(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") {
        return true;
    }
    // The size check makes stem[3] valid: com1 and lpt9 match, while com, com0 and com10 do not.
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

// FNV-1a over the folder's path without case, so that endpoints of different
// folders never share a pipe name.
std::uint64_t FolderHash(const std::wstring& directory) noexcept {
    // Each UTF-16 unit takes one round after A to Z are lowered, so C:\Data and c:\data hash
    // alike. The multiplication is meant to wrap at 64 bits.
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : directory) {
        const wchar_t lower = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
        hash = (hash ^ static_cast<std::uint16_t>(lower)) * 1099511628211ull;
    }
    return hash;
}

std::string Utf8(const std::wstring& text) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                             nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(std::max(length, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), length, nullptr,
                          nullptr);
    return converted;
}

std::wstring LockPath(const std::wstring& directory, std::string_view name) {
    return directory + L"\\" + Widen(name) + L".lock";
}

}  // namespace

PipeEndpoint::PipeEndpoint(std::wstring directory, std::string name, std::wstring pipePrefix,
                           std::unique_ptr<UserSecurity> security, UniqueHandle lock) noexcept
    : directory_(std::move(directory)),
      name_(std::move(name)),
      pipePrefix_(std::move(pipePrefix)),
      security_(std::move(security)),
      lock_(std::move(lock)) {}

// Returns null as soon as a step fails. The lock handle is still a local until the end, so a late
// failure closes it and gives the name up again.
std::shared_ptr<PipeEndpoint> PipeEndpoint::Start(std::string_view name) noexcept {
    if (!IsValidEndpointName(name) || IsDeviceName(name)) {
        return nullptr;
    }
    auto security = UserSecurity::ForCurrentUser();
    if (security == nullptr) {
        return nullptr;
    }
    const auto directory = PrepareDirectory(*security);
    if (!directory) {
        return nullptr;
    }
    // Read sharing only: nobody else can open it for writing while we live.
    UniqueHandle lock(::CreateFileW(LockPath(*directory, name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, security->attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!lock.valid()) {
        return nullptr;  // a live endpoint holds the name
    }
    char pid[16];
    const int length = std::snprintf(pid, sizeof(pid), "%lu", static_cast<unsigned long>(::GetCurrentProcessId()));
    DWORD written = 0;
    // OPEN_ALWAYS keeps an old file's contents. The first SetEndOfFile, at position 0, drops them,
    // and the second ends the file after the new digits. With 51234 left in place, writing 789
    // would leave 78934 for LastHolderOf.
    if (!::SetEndOfFile(lock.get()) || !::WriteFile(lock.get(), pid, static_cast<DWORD>(length), &written, nullptr) ||
        written != static_cast<DWORD>(length) || !::SetEndOfFile(lock.get())) {
        return nullptr;
    }
    wchar_t hash[17];
    std::swprintf(hash, 17, L"%016llx", static_cast<unsigned long long>(FolderHash(*directory)));
    // The SID text must be read before security is moved into the endpoint below.
    std::wstring prefix = L"\\\\.\\pipe\\vantu." + security->sidText() + L"." + hash + L".";
    return std::make_shared<PipeEndpoint>(*directory, std::string(name), std::move(prefix), std::move(security),
                                          std::move(lock));
}

// For endpoint main and channel type 2 the name ends in .main.2. The prefix is this endpoint's
// own, so the result fits only endpoints with the same user and folder hash.
std::wstring PipeEndpoint::PipeName(std::string_view endpointName, std::uint32_t channelType) const {
    return pipePrefix_ + Widen(endpointName) + L"." + std::to_wstring(channelType);
}

// Reads the process id Start wrote, whether or not that process still runs. Gives kNoProcess for a
// refused name, for this endpoint's own name in either case, and for a missing or empty file.
ProcessId PipeEndpoint::LastHolderOf(std::string_view endpointName) const noexcept {
    if (!IsValidEndpointName(endpointName) || IsDeviceName(endpointName) ||
        ::CompareStringOrdinal(Widen(endpointName).c_str(), -1, Widen(name_).c_str(), -1, TRUE) == CSTR_EQUAL) {
        return kNoProcess;
    }
    // Writing must be shared, because a live holder has the file open for writing; without it this
    // open would fail just when the holder lives.
    const UniqueHandle file(::CreateFileW(LockPath(directory_, endpointName).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return kNoProcess;
    }
    char text[16] = {};
    DWORD got = 0;
    if (!::ReadFile(file.get(), text, sizeof(text) - 1, &got, nullptr) || got == 0) {
        return kNoProcess;
    }
    char* end = nullptr;
    const unsigned long pid = std::strtoul(text, &end, 10);
    // The number must end where the data ends: 4312 passes, while 4312x stops one byte early and
    // gives kNoProcess, as 0 does.
    return end == text + got && pid > 0 && pid <= MAXDWORD ? static_cast<ProcessId>(pid) : kNoProcess;
}

// shared_from_this needs a shared_ptr that already owns the endpoint, as the one returned by Start
// does.
std::unique_ptr<ChannelIo> PipeEndpoint::OpenChannel(std::uint32_t channelType) noexcept {
    return PipeChannelIo::Open(shared_from_this(), channelType);
}

std::shared_ptr<Endpoint> StartTransportEndpoint(std::string_view name) noexcept {
    return PipeEndpoint::Start(name);
}

// Returns the held names that begin with the prefix, sorted. It calls ChooseDirectory and not
// PrepareDirectory, so looking does not make the folder, and found.directory is set even when no
// name is found.
LiveEndpoints FindLiveEndpoints(std::string_view prefix) noexcept {
    LiveEndpoints found;
    const std::optional<std::wstring> directory = ChooseDirectory();
    if (!directory) {
        return found;
    }
    found.directory = Utf8(*directory);
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileW((*directory + L"\\*.lock").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return found;
    }
    do {
        constexpr std::wstring_view kLockSuffix = L".lock";
        const std::wstring_view file = entry.cFileName;
        // The file sim.lock gives the name sim. A file called just .lock is skipped, since its
        // name would be empty.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || file.size() <= kLockSuffix.size() ||
            file.substr(file.size() - kLockSuffix.size()) != kLockSuffix) {
            continue;
        }
        const std::string name = Utf8(std::wstring(file.substr(0, file.size() - kLockSuffix.size())));
        if (name.compare(0, prefix.size(), prefix) != 0 || !IsValidEndpointName(name) || IsDeviceName(name)) {
            continue;
        }
        // The holder keeps the file open for writing and shares only reading:
        // an open that shares no writing fails while it lives.
        const UniqueHandle probe(::CreateFileW(LockPath(*directory, name).c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        // Only a sharing violation counts as live. An open that succeeds has met a leftover file,
        // and another error, such as a file gone since the search, proves nothing.
        if (!probe.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) {
            found.names.push_back(name);
        }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    std::sort(found.names.begin(), found.names.end());
    return found;
}

}  // namespace vantuipc
