// Received packets are single allocations: the SharePacket the host's
// declarations fix, followed by the payload, so a message costs one
// allocation and the payload pointer stays valid until the packet is freed.
//
// The library header (the first 34 bytes) holds a tag, the response flag, the
// identifier a response answers and the channel type.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/ipc.h"

namespace vantu::ipc {

struct PacketFields {
    std::uint32_t channelType = 0;
    std::string_view sender;  // at most 37 bytes, no NUL
    std::int32_t requestId = 0;
    bool isResponse = false;
    std::int32_t respondsTo = 0;
};

struct PacketDeleter {
    void operator()(SharePacket* packet) const noexcept;
};
using PacketPtr = std::unique_ptr<SharePacket, PacketDeleter>;

// Returns a packet with room for length payload bytes, left for the caller to
// fill through MutablePayload; null when memory runs out.
[[nodiscard]] PacketPtr AllocatePacket(const PacketFields& fields, std::uint32_t length) noexcept;
[[nodiscard]] std::uint8_t* MutablePayload(SharePacket* packet) noexcept;

// True for a packet this library made; guards against freeing foreign memory.
[[nodiscard]] bool IsLibraryPacket(const SharePacket* packet) noexcept;
[[nodiscard]] bool PacketIsResponse(const SharePacket* packet) noexcept;
[[nodiscard]] std::int32_t PacketRespondsTo(const SharePacket* packet) noexcept;

}  // namespace vantu::ipc
