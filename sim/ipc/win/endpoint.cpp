#include "sim/ipc/win/endpoint.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim/ipc/core/endpoint_name.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/win/channel_io.h"
#include "sim/ipc/pipe_name.h"

namespace vantu::ipc {
namespace {

std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring Environment(const wchar_t* variable) {
    wchar_t value[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(variable, value, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(value, length);
}

std::string Utf8(const std::wstring& text) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                             nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(std::max(length, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), length, nullptr,
                          nullptr);
    return converted;
}

// $VANTU_IPC_DIR, else %LOCALAPPDATA%\vantu, as a full path; empty with
// *problem set when neither gives one.
std::wstring ChooseDirectory(std::string* problem) {
    std::wstring chosen = Environment(L"VANTU_IPC_DIR");
    if (chosen.empty()) {
        const std::wstring local = Environment(L"LOCALAPPDATA");
        if (local.empty()) {
            *problem = "neither VANTU_IPC_DIR nor LOCALAPPDATA names a folder for the IPC files (or the path is longer "
                       "than 259 characters); set VANTU_IPC_DIR to a folder of your own";
            return {};
        }
        chosen = local + L"\\vantu";
    }
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(chosen.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        *problem = "the IPC folder " + Utf8(chosen) +
                   " is too long: its full path must stay under 260 characters; choose a shorter folder with "
                   "VANTU_IPC_DIR";
        return {};
    }
    std::wstring directory(full, length);
    while (directory.size() > 3 && (directory.back() == L'\\' || directory.back() == L'/')) {
        directory.pop_back();
    }
    return directory;
}

// The directory must be a real directory, not a link elsewhere; a missing one
// is made for this user alone. Empty with *problem set when it is unusable.
std::wstring PrepareDirectory(UserSecurity& security, std::string* problem) {
    const std::wstring directory = ChooseDirectory(problem);
    if (directory.empty()) {
        return {};
    }
    const std::string shown = Utf8(directory);
    if (!::CreateDirectoryW(directory.c_str(), security.attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        const DWORD error = ::GetLastError();
        *problem = error == ERROR_PATH_NOT_FOUND
                       ? "the IPC folder " + shown +
                             " cannot be made: its parent folder does not exist; make the parent, or choose another "
                             "folder with VANTU_IPC_DIR"
                       : "the IPC folder " + shown + " cannot be made (Windows error " + std::to_string(error) +
                             "); choose another folder with VANTU_IPC_DIR";
        return {};
    }
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        *problem = "the IPC folder " + shown + " cannot be read (Windows error " + std::to_string(error) +
                   "); choose another folder with VANTU_IPC_DIR";
        return {};
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *problem = "the IPC folder " + shown +
                   " is a link, and only a real folder is trusted; remove the link, or choose another folder with "
                   "VANTU_IPC_DIR";
        return {};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *problem = "the IPC folder " + shown +
                   " is not a folder; remove the file that stands there, or choose another folder with VANTU_IPC_DIR";
        return {};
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
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

std::wstring LockPath(const std::wstring& directory, std::string_view name) {
    return directory + L"\\" + Widen(name) + L".lock";
}

// Whether the opened name's file is a plain file on disk: not a link or
// other reparse point, which the open did not follow, not a folder, and not
// a device or pipe, which a read could wait on.
bool IsPlainFile(HANDLE file) noexcept {
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The process id a holder wrote into the lock file; kNoProcess when there is
// none, with *unsafe set when what stands there is no plain file.
ProcessId ReadPid(const std::wstring& lockPath, bool* unsafe) {
    *unsafe = false;
    const UniqueHandle file(::CreateFileW(lockPath.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (!file.valid()) {
        return kNoProcess;
    }
    if (!IsPlainFile(file.get())) {
        *unsafe = true;
        return kNoProcess;
    }
    char text[16] = {};
    DWORD got = 0;
    if (!::ReadFile(file.get(), text, sizeof(text) - 1, &got, nullptr) || got == 0) {
        return kNoProcess;
    }
    char* end = nullptr;
    const unsigned long pid = std::strtoul(text, &end, 10);
    return end == text + got && pid > 0 && pid <= MAXDWORD ? static_cast<ProcessId>(pid) : kNoProcess;
}

// Whether a live holder keeps the lock file: it keeps the file open for
// writing and shares only reading, so an open that shares no writing fails
// while it lives.
bool IsHeld(const std::wstring& lockPath) {
    const UniqueHandle probe(::CreateFileW(lockPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return !probe.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// A stale lock file is left alone this long after it last changed, since a
// peer may still check the name of a holder that has just ended.
constexpr std::uint64_t kStaleGrace100ns = 10ull * 10'000'000ull;

bool LeftLongEnough(const FILETIME& lastWrite) noexcept {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return ticks(now) > ticks(lastWrite) && ticks(now) - ticks(lastWrite) > kStaleGrace100ns;
}

}  // namespace

PipeEndpoint::PipeEndpoint(std::wstring directory, std::string name, std::wstring pipePrefix,
                           std::unique_ptr<UserSecurity> security, UniqueHandle lock) noexcept
    : directory_(std::move(directory)),
      name_(std::move(name)),
      pipePrefix_(std::move(pipePrefix)),
      security_(std::move(security)),
      lock_(std::move(lock)) {}

std::shared_ptr<PipeEndpoint> PipeEndpoint::Start(std::string_view name, std::string* problem) noexcept {
    if (!IsValidEndpointName(name) || IsDeviceName(name)) {
        *problem = "the endpoint name \"" + std::string(name) +
                   "\" is not 1 to 37 characters of A-Z a-z 0-9 _ . -, or it is a device name such as CON or COM1";
        return nullptr;
    }
    auto security = UserSecurity::ForCurrentUser();
    if (security == nullptr) {
        *problem = "this user's security identity cannot be read, so no pipe can be made for this user alone";
        return nullptr;
    }
    const std::wstring directory = PrepareDirectory(*security, problem);
    if (directory.empty()) {
        return nullptr;
    }
    // Read sharing only: nobody else can open it for writing while we live.
    UniqueHandle lock(::CreateFileW(LockPath(directory, name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, security->attributes(), OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!lock.valid()) {
        const DWORD error = ::GetLastError();
        *problem = error == ERROR_SHARING_VIOLATION
                       ? "another live endpoint holds the name " + std::string(name) + " in " + Utf8(directory) +
                             "; choose another name, or end the process that holds it"
                       : "the lock file for " + std::string(name) + " in " + Utf8(directory) +
                             " cannot be made (Windows error " + std::to_string(error) + ")";
        return nullptr;
    }
    if (!IsPlainFile(lock.get())) {
        *problem = "the lock file for " + std::string(name) + " in " + Utf8(directory) +
                   " is not a plain file (a link, folder or device stands there); remove it, or choose another name";
        return nullptr;
    }
    char pid[16];
    const int length = std::snprintf(pid, sizeof(pid), "%lu", static_cast<unsigned long>(::GetCurrentProcessId()));
    DWORD written = 0;
    if (!::SetEndOfFile(lock.get()) || !::WriteFile(lock.get(), pid, static_cast<DWORD>(length), &written, nullptr) ||
        written != static_cast<DWORD>(length) || !::SetEndOfFile(lock.get())) {
        *problem = "the lock file for " + std::string(name) + " in " + Utf8(directory) + " cannot be written";
        return nullptr;
    }
    std::wstring prefix = PipeNamePrefix(security->sidText(), directory);
    return std::make_shared<PipeEndpoint>(directory, std::string(name), std::move(prefix), std::move(security),
                                          std::move(lock));
}

std::wstring PipeEndpoint::PipeName(std::string_view endpointName, std::uint32_t channelType) const {
    return PipeNameOf(pipePrefix_, endpointName, channelType);
}

ProcessId PipeEndpoint::LastHolderOf(std::string_view endpointName, DropReason* refused) const noexcept {
    *refused = DropReason::kNoSuchPeer;
    if (!IsValidEndpointName(endpointName) || IsDeviceName(endpointName) ||
        ::CompareStringOrdinal(Widen(endpointName).c_str(), -1, Widen(name_).c_str(), -1, TRUE) == CSTR_EQUAL) {
        return kNoProcess;
    }
    bool unsafe = false;
    const ProcessId last = ReadPid(LockPath(directory_, endpointName), &unsafe);
    if (unsafe) {
        *refused = DropReason::kUnsafeNameFile;
    }
    return last;
}

ProcessId PipeEndpoint::HolderOf(std::string_view endpointName, DropReason* refused) const noexcept {
    const ProcessId last = LastHolderOf(endpointName, refused);
    if (last == kNoProcess) {
        return kNoProcess;
    }
    return IsHeld(LockPath(directory_, endpointName)) ? last : kNoProcess;
}

std::unique_ptr<ChannelIo> PipeEndpoint::OpenChannel(std::uint32_t channelType) noexcept {
    return PipeChannelIo::Open(shared_from_this(), channelType);
}

std::shared_ptr<Endpoint> StartTransportEndpoint(std::string_view name, std::string* problem) noexcept {
    return PipeEndpoint::Start(name, problem);
}

LiveEndpoints FindLiveEndpoints(std::string_view prefix) noexcept {
    LiveEndpoints found;
    const std::wstring directory = ChooseDirectory(&found.problem);
    if (directory.empty()) {
        return found;
    }
    found.directory = Utf8(directory);
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        found.problem = "the IPC folder " + found.directory +
                        " is a link, and only a real folder is trusted; remove the link, or choose another folder "
                        "with VANTU_IPC_DIR";
        return found;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        found.problem = "the IPC folder " + found.directory +
                        " is not a folder; remove the file that stands there, or choose another folder with "
                        "VANTU_IPC_DIR";
        return found;
    }
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileW((directory + L"\\*.lock").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return found;
    }
    do {
        constexpr std::wstring_view kLockSuffix = L".lock";
        const std::wstring_view file = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || file.size() <= kLockSuffix.size() ||
            file.substr(file.size() - kLockSuffix.size()) != kLockSuffix) {
            continue;
        }
        const std::string name = Utf8(std::wstring(file.substr(0, file.size() - kLockSuffix.size())));
        if (!IsValidEndpointName(name) || IsDeviceName(name)) {
            continue;
        }
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;  // a link is never read through, nor removed as stale
        }
        if (IsHeld(LockPath(directory, name))) {
            bool unsafe = false;
            const ProcessId holder = ReadPid(LockPath(directory, name), &unsafe);
            if (!unsafe && name.compare(0, prefix.size(), prefix) == 0) {
                found.endpoints.push_back({name, holder});
            }
        } else if (LeftLongEnough(entry.ftLastWriteTime)) {
            // A holder shares no deleting, so this removes only a file that
            // nobody holds; peers may still check a fresh one.
            ::DeleteFileW(LockPath(directory, name).c_str());
        }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    std::sort(found.endpoints.begin(), found.endpoints.end(),
              [](const LiveEndpoint& a, const LiveEndpoint& b) { return a.name < b.name; });
    return found;
}

}  // namespace vantu::ipc
