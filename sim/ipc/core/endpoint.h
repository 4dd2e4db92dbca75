// This process's presence on a cross-process transport: it holds the endpoint
// name for as long as it lives and opens the transport of each channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sim/base/error.h"
#include "sim/ipc/core/channel_io.h"
#include "sim/ipc/test_controls.h"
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

// Why an endpoint did not start. Its message says so in one sentence that
// names the path and the fix.
enum class StartFailure {
    kInvalidName,       // not an endpoint name, or one the system keeps for a device
    kFolderUnusable,    // the endpoint folder cannot be chosen, made or trusted
    kNameHeld,          // a live endpoint holds the name
    kNameFileUnusable,  // the name's lock file cannot be made, locked or written
    kNoUserIdentity,    // the user's security identity cannot be read
};
using StartedEndpoint = base::Result<std::shared_ptr<Endpoint>, StartFailure>;

// The backends define these. The cross-process transport this platform has,
// which a test may choose besides the in-process one.
[[nodiscard]] test::Transport NativeTransport() noexcept;
// Starts this platform's cross-process endpoint under the name.
[[nodiscard]] StartedEndpoint StartTransportEndpoint(std::string_view name) noexcept;

}  // namespace vantu::ipc
