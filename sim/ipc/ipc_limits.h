// Limits and wait results of the stand-in IPC library that apps and tests may
// rely on. They are fixed so that a stuck or hostile peer costs a bounded
// amount of memory and time.
#pragma once

#include <cstdint>

namespace vantuipc {

// Largest payload one message may carry.
inline constexpr std::uint32_t kMaxPayloadBytes = 1u << 20;

// Packets a channel holds before they are fetched; a send beyond it is refused.
inline constexpr std::uint32_t kMaxQueuedPackets = 256;

// Disconnect records a channel holds before they are fetched; later ones are
// dropped, since each only says that some peer went away.
inline constexpr std::uint32_t kMaxQueuedDisconnects = 64;

// Longest time a send waits for a peer that does not read before it fails.
inline constexpr std::uint32_t kSendTimeoutMs = 500;

// ChannelWaitForEvent results besides a packet (0) and a disconnect (1).
inline constexpr std::int32_t kChannelEventTimeout = 2;
inline constexpr std::int32_t kChannelEventClosed = -1;

}  // namespace vantuipc
