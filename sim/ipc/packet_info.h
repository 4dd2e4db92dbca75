/* What an app needs beyond the host's declarations to read what it receives:
 * whether a packet is a response and to which request identifier (kept in the
 * library's own bytes at the front of the packet), and which peer a
 * disconnect record reports. Compiles as C99 as well as C++. */
#ifndef VANTU_IPC_PACKET_INFO_H
#define VANTU_IPC_PACKET_INFO_H

#include "host/ipc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True when the packet was sent with ChannelSendResponse. False for null. */
VANTU_IPC_API bool VANTU_IPC_CALL IPCPacketIsResponse(const SharePacket* packet);
/* The request identifier a response answers; 0 for a new message or null. */
VANTU_IPC_API int32_t VANTU_IPC_CALL IPCPacketRespondsTo(const SharePacket* packet);
/* True when the record reports that the named endpoint went away. The record
 * keeps the first 35 bytes of the peer's name, so longer names are compared
 * on those. False for null. */
VANTU_IPC_API bool VANTU_IPC_CALL IPCDisconnectNames(const DisconnectInfo* info, const char* endpointName);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* VANTU_IPC_PACKET_INFO_H */
