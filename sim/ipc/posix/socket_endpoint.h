// This process's endpoint on the Unix domain socket transport.
//
// Endpoints live in one directory per OS user, which only that user may
// enter: $VANTU_IPC_DIR, else $XDG_RUNTIME_DIR/vantu, else /tmp/vantu-<uid>.
// The name is held by a lock on <name>.lock, which the kernel drops when the
// process dies, so a stale endpoint is taken over and a live one is not; the
// file holds the holder's process id. Each open channel listens on
// <name>.<type>.sock.
//
// Threading: started in IPCStartup under the library's lock; afterwards its
// state is immutable and any thread may ask it for paths and lock holders.
// The library and every channel transport share it; the name is released
// when the last of them drops it.
#pragma once

#include <sys/types.h>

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

    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    // Empty when the path would not fit a socket address.
    [[nodiscard]] std::string SocketPath(std::string_view endpointName, std::uint32_t channelType) const;
    // The process that holds the name, or -1 when none does, and for this
    // endpoint's own name, which no peer may claim.
    [[nodiscard]] pid_t HolderOf(std::string_view endpointName) const noexcept;
    // The process that took the name last, whether it still holds it or has
    // ended since; -1 as for HolderOf. A sender that wrote its message and
    // exited before the reader came to its connection is still known by it.
    [[nodiscard]] pid_t LastHolderOf(std::string_view endpointName) const noexcept;

    SocketEndpoint(std::string directory, std::string name, UniqueFd lock) noexcept;

private:
    [[nodiscard]] pid_t ReadHolder(std::string_view endpointName, bool mustHoldNow) const noexcept;

    const std::string directory_;
    const std::string name_;
    const UniqueFd lock_;
};

// The library's way in, so that it needs no socket headers.
[[nodiscard]] std::shared_ptr<Endpoint> StartSocketEndpoint(std::string_view name) noexcept;

}  // namespace vantuipc
