/*
 * Claims an endpoint name for this process and answers who holds other names. Start turns a name
 * into an open lock file holding this process's id, and the endpoint keeps that handle, the folder
 * and the pipe prefix for its whole life. Lookups of peers go through the lock files in the same
 * folder, and pipe names are built from the same prefix. The fields are const once constructed, so
 * the lookups change no state of the endpoint.
 */
#include "sim/ipc/win/endpoint.h"

#include <algorithm>
#include <cstdio>

#include "sim/base/win/wide_text.h"
#include "sim/ipc/core/endpoint_name.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/pipe_name.h"
#include "sim/ipc/win/channel_io.h"
#include "sim/ipc/win/endpoint_folder.h"
#include "sim/ipc/win/name_lock.h"

namespace vantu::ipc {
PipeEndpoint::PipeEndpoint(std::wstring directory, std::string name, std::wstring pipePrefix,
                           std::unique_ptr<UserSecurity> security, UniqueHandle lock) noexcept
    : directory_(std::move(directory)),
      name_(std::move(name)),
      pipePrefix_(std::move(pipePrefix)),
      security_(std::move(security)),
      lock_(std::move(lock)) {}

// Each step relies on the one before: the name is checked before it becomes part of a path, and
// the user's security is needed to create both the folder and the lock file. A failure returns at
// once with a reason and a text for the user.
StartedEndpoint PipeEndpoint::Start(std::string_view name) noexcept {
    using Failed = base::Error<StartFailure>;
    if (!IsValidEndpointName(name) || IsDeviceName(name)) {
        return Failed{StartFailure::kInvalidName,
                      "the endpoint name \"" + std::string(name) +
                          "\" is not 1 to 37 characters of A-Z a-z 0-9 _ . -, or it is a device name such as CON or COM1"};
    }
    auto security = UserSecurity::ForCurrentUser();
    if (security == nullptr) {
        return Failed{StartFailure::kNoUserIdentity,
                      "this user's security identity cannot be read, so no pipe can be made for this user alone"};
    }
    auto prepared = PrepareDirectory(*security);
    if (!prepared) {
        return prepared.error();
    }
    const std::wstring& directory = *prepared;
    const std::string shown = base::Utf8FromWide(directory);
    // Read sharing only: nobody else can open it for writing while we live.
    UniqueHandle lock(::CreateFileW(LockPath(directory, name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, security->attributes(), OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // OPEN_ALWAYS takes over a file left by an earlier holder as well as making a new one, so an
    // existing file alone does not block the name; a conflicting open handle does, and shows up as
    // a sharing violation.
    if (!lock.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            return Failed{StartFailure::kNameHeld, "another live endpoint holds the name " + std::string(name) + " in " +
                                                       shown + "; choose another name, or end the process that holds it"};
        }
        return Failed{StartFailure::kNameFileUnusable, "the lock file for " + std::string(name) + " in " + shown +
                                                           " cannot be made (Windows error " + std::to_string(error) + ")"};
    }
    // The open does not follow a link, so this check sees the link itself. It must come before the
    // write below, which would otherwise cut and overwrite whatever stands there.
    if (!IsPlainFile(lock.get())) {
        return Failed{StartFailure::kNameFileUnusable,
                      "the lock file for " + std::string(name) + " in " + shown +
                          " is not a plain file (a link, folder or device stands there); remove it, or choose another "
                          "name"};
    }
    // A 32-bit process id has at most 10 digits, so 16 bytes hold it with its terminator.
    char pid[16];
    const int length = std::snprintf(pid, sizeof(pid), "%lu", static_cast<unsigned long>(::GetCurrentProcessId()));
    DWORD written = 0;
    // The file is emptied first, because the new id may be shorter than the old: writing "678"
    // over "12345" would leave "67845" for a peer to read. A short write counts as failure too.
    if (!::SetEndOfFile(lock.get()) || !::WriteFile(lock.get(), pid, static_cast<DWORD>(length), &written, nullptr) ||
        written != static_cast<DWORD>(length) || !::SetEndOfFile(lock.get())) {
        return Failed{StartFailure::kNameFileUnusable,
                      "the lock file for " + std::string(name) + " in " + shown + " cannot be written"};
    }
    // Built before the return below moves the security object away, since it needs the SID text.
    std::wstring prefix = PipeNamePrefix(security->sidText(), directory);
    return std::shared_ptr<Endpoint>(std::make_shared<PipeEndpoint>(directory, std::string(name), std::move(prefix),
                                                                     std::move(security), std::move(lock)));
}

// Uses this endpoint's own prefix for a peer's name as well, so the two sides arrive at the same
// pipe only if they share the user and the folder.
std::wstring PipeEndpoint::PipeName(std::string_view endpointName, std::uint32_t channelType) const {
    return PipeNameOf(pipePrefix_, endpointName, channelType);
}

// Reads the id without checking the lock, so the process may be long gone. The reason is stored up
// front, even when an id is then returned, so it means something only beside kNoProcess.
ProcessId PipeEndpoint::LastHolderOf(std::string_view endpointName, DropReason* refused) const noexcept {
    *refused = DropReason::kNoSuchPeer;
    if (!IsValidEndpointName(endpointName) || IsDeviceName(endpointName) || SameEndpointName(endpointName, name_)) {
        return kNoProcess;
    }
    bool unsafe = false;
    const ProcessId last = ReadPid(LockPath(directory_, endpointName), &unsafe);
    if (unsafe) {
        *refused = DropReason::kUnsafeNameFile;
    }
    return last;
}

// Adds the liveness check to LastHolderOf: an id left in a file whose lock nobody holds becomes
// kNoProcess.
ProcessId PipeEndpoint::HolderOf(std::string_view endpointName, DropReason* refused) const noexcept {
    const ProcessId last = LastHolderOf(endpointName, refused);
    if (last == kNoProcess) {
        return kNoProcess;
    }
    return IsHeld(LockPath(directory_, endpointName)) ? last : kNoProcess;
}

// The channel gets a shared pointer to this endpoint, so the endpoint must itself be owned by a
// shared_ptr, as Start arranges.
std::unique_ptr<ChannelIo> PipeEndpoint::OpenChannel(std::uint32_t channelType) noexcept {
    return PipeChannelIo::Open(shared_from_this(), channelType);
}

// Folds only ASCII letters, whatever the locale: "Sim-A" equals "sim-a". Sizes are compared first,
// as std::equal would otherwise read past a shorter b.
bool SameEndpointName(std::string_view a, std::string_view b) noexcept {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

test::Transport NativeTransport() noexcept { return test::Transport::kPipes; }

StartedEndpoint StartTransportEndpoint(std::string_view name) noexcept { return PipeEndpoint::Start(name); }

}  // namespace vantu::ipc
