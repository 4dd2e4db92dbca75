// This process's presence on a cross-process transport: it holds the endpoint
// name for as long as it lives and opens the transport of each channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sim/ipc/core/channel_io.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::ipc {

// A process as the system numbers it; no process has kNoProcess.
using ProcessId = std::uint32_t;
inline constexpr ProcessId kNoProcess = 0;

// Threading: the library starts it in IPCStartup and drops it at teardown;
// OpenChannel runs under the library's lock. Afterwards its state is
// immutable, and any thread may ask for its name and for holders. Each
// channel's transport keeps the endpoint alive, so the name stays held while
// any channel lives.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    // Null when the channel cannot listen.
    [[nodiscard]] virtual std::unique_ptr<ChannelIo> OpenChannel(std::uint32_t channelType) noexcept = 0;
    [[nodiscard]] virtual const std::string& name() const noexcept = 0;
    // The process that took the name last, whether it still holds it or has
    // ended since, so that a sender that wrote its messages and exited before
    // the reader came to them is still known by its name. kNoProcess when
    // nobody did, and for this endpoint's own name, which no peer may claim;
    // *refused then says why: kNoSuchPeer, or kUnsafeNameFile when what
    // stands at the name's file is not a regular file of this user, which is
    // never opened in a way that could wait (a FIFO, a device) or read
    // through a link.
    [[nodiscard]] virtual ProcessId LastHolderOf(std::string_view endpointName, DropReason* refused) const noexcept = 0;
    // The process that holds the name now; kNoProcess when nobody does, and
    // for this endpoint's own name, with *refused set as above. Cheap enough
    // for every send: the name's file is read again only when it changed.
    [[nodiscard]] virtual ProcessId HolderOf(std::string_view endpointName, DropReason* refused) const noexcept = 0;
};

// Starts this platform's cross-process endpoint under the name; null when the
// endpoint directory is unusable or a live endpoint holds the name, and
// *problem then says so in one sentence that names the path and the fix.
// Each backend defines it.
[[nodiscard]] std::shared_ptr<Endpoint> StartTransportEndpoint(std::string_view name, std::string* problem) noexcept;

}  // namespace vantu::ipc
