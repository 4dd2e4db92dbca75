/* What an app needs beyond the host's declarations to read what it receives:
 * whether a packet is a response and to which request identifier (kept in the
 * library's own bytes at the front of the packet), and which peer a
 * disconnect record reports and whether that peer refused the connection.
 * Compiles as C99 as well as C++. */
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
/* The bytes of the peer's name a disconnect record keeps, before a NUL. */
#define IPC_DISCONNECT_NAME_BYTES 34

/* True when the record reports that the named endpoint went away. The record
 * keeps the first IPC_DISCONNECT_NAME_BYTES bytes of the peer's name, so
 * longer names are compared on those. False for null. */
VANTU_IPC_API bool VANTU_IPC_CALL IPCDisconnectNames(const DisconnectInfo* info, const char* endpointName);

/* Why the peer ended the connection, when it said so: the record's last
 * byte. */
#define IPC_REFUSAL_NONE 0
/* Every place of the peer's channel is taken, and no process holds more than
 * its share of them. */
#define IPC_REFUSAL_CHANNEL_FULL 1
/* This process holds as many connections to the peer's channel as one
 * process may. */
#define IPC_REFUSAL_PROCESS_SHARE 2
/* The peer's channel was full, and this connection, the longest idle of the
 * process that held the most, made room for a new one. The peer is still
 * there: a later send connects again. */
#define IPC_REFUSAL_MADE_ROOM 3

/* One of the IPC_REFUSAL_ values; IPC_REFUSAL_NONE for null. */
VANTU_IPC_API int32_t VANTU_IPC_CALL IPCDisconnectRefusal(const DisconnectInfo* info);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* VANTU_IPC_PACKET_INFO_H */
