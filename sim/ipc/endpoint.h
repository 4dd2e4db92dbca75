// This process's presence on a cross-process transport: it holds the endpoint
// name for as long as it lives and opens the transport of each channel.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/ipc/channel_io.h"

namespace vantuipc {

// Threading: the library starts it in IPCStartup and drops it at teardown;
// OpenChannel runs under the library's lock. Each channel's transport keeps
// the endpoint alive, so the name stays held while any channel lives.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    // Null when the channel cannot listen.
    [[nodiscard]] virtual std::unique_ptr<ChannelIo> OpenChannel(std::uint32_t channelType) noexcept = 0;
};

}  // namespace vantuipc
