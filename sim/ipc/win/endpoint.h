// This process's endpoint on the named pipe transport.
//
// Names are held as on the socket transport, by a file in a directory of the
// user's own: $VANTU_IPC_DIR, else %LOCALAPPDATA%\vantu. The holder keeps
// <name>.lock open without write sharing, so a second holder is refused while
// it lives and Windows drops the hold when it dies; the file keeps the last
// holder's process id, which peers match to the process at the other end of a
// pipe. Each open channel is a pipe named after the user's SID, the directory
// and the endpoint name and channel type, which this endpoint creates first
// and keeps while the channel lives. As on Windows file and pipe names, case
// does not tell names apart. A name's file is read only when it is a plain
// file on disk: a link, folder or device another process put there is never
// opened through.
//
// Threading: as for every endpoint; any thread may also ask it for pipe names
// and use its security. The name is released when the library and the last
// channel transport drop it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sim/ipc/core/endpoint.h"
#include "sim/ipc/win/os_handle.h"
#include "sim/ipc/win/user_security.h"

namespace vantu::ipc {

class PipeEndpoint final : public Endpoint, public std::enable_shared_from_this<PipeEndpoint> {
public:
    // Fails when the name or the directory is unusable or a live endpoint
    // holds the name.
    [[nodiscard]] static StartedEndpoint Start(std::string_view name) noexcept;

    [[nodiscard]] std::unique_ptr<ChannelIo> OpenChannel(std::uint32_t channelType) noexcept override;

    [[nodiscard]] const std::string& name() const noexcept override { return name_; }
    // Also kNoProcess for a device name, and for this endpoint's own name in
    // any case.
    [[nodiscard]] ProcessId LastHolderOf(std::string_view endpointName, DropReason* refused) const noexcept override;
    [[nodiscard]] ProcessId HolderOf(std::string_view endpointName, DropReason* refused) const noexcept override;

    [[nodiscard]] std::wstring PipeName(std::string_view endpointName, std::uint32_t channelType) const;
    [[nodiscard]] UserSecurity& security() const noexcept { return *security_; }

    PipeEndpoint(std::wstring directory, std::string name, std::wstring pipePrefix,
                 std::unique_ptr<UserSecurity> security, UniqueHandle lock) noexcept;

private:
    const std::wstring directory_;
    const std::string name_;
    const std::wstring pipePrefix_;
    const std::unique_ptr<UserSecurity> security_;
    const UniqueHandle lock_;
};

}  // namespace vantu::ipc
