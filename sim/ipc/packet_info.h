// What an app needs beyond the host's declarations to read a packet: whether
// it is a response and to which request identifier. The answer is kept in the
// library's own bytes at the front of the packet.
#pragma once

#include <cstdint>

#include "host/ipc.h"

extern "C" {

// True when the packet was sent with ChannelSendResponse. False for null.
VANTU_IPC_API bool VANTU_IPC_CALL IPCPacketIsResponse(const SharePacket* packet);
// The request identifier a response answers; 0 for a new message or null.
VANTU_IPC_API std::int32_t VANTU_IPC_CALL IPCPacketRespondsTo(const SharePacket* packet);

}  // extern "C"
