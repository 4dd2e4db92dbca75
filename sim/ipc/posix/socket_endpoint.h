// This process's endpoint on the Unix domain socket transport.
//
// Endpoints live in one directory per OS user, which only that user may
// enter: $VANTU_IPC_DIR, else $XDG_RUNTIME_DIR/vantu, else /tmp/vantu-<uid>.
// The name is held by a lock on <name>.lock, which the kernel drops when the
// process dies, so a stale endpoint is taken over and a live one is not; the
// file holds the holder's process id. Each open channel listens on
// <name>.<type>.sock.
//
// Threading: as for every endpoint; any thread may also ask it for paths.
// The name is released when the library and the last channel transport drop
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sim/ipc/endpoint.h"
#include "sim/ipc/posix/unique_fd.h"

namespace vantuipc {

class SocketEndpoint final : public Endpoint, public std::enable_shared_from_this<SocketEndpoint> {
public:
    // Null when the directory is unusable or a live endpoint holds the name.
    [[nodiscard]] static std::shared_ptr<SocketEndpoint> Start(std::string_view name) noexcept;

    [[nodiscard]] std::unique_ptr<ChannelIo> OpenChannel(std::uint32_t channelType) noexcept override;

    [[nodiscard]] const std::string& name() const noexcept override { return name_; }
    [[nodiscard]] ProcessId LastHolderOf(std::string_view endpointName) const noexcept override;

    // Empty when the path would not fit a socket address.
    [[nodiscard]] std::string SocketPath(std::string_view endpointName, std::uint32_t channelType) const;
    // The process that holds the name now; kNoProcess as for LastHolderOf.
    [[nodiscard]] ProcessId HolderOf(std::string_view endpointName) const noexcept;

    SocketEndpoint(std::string directory, std::string name, UniqueFd lock) noexcept;

private:
    [[nodiscard]] ProcessId ReadHolder(std::string_view endpointName, bool mustHoldNow) const noexcept;

    const std::string directory_;
    const std::string name_;
    const UniqueFd lock_;
};

}  // namespace vantuipc
