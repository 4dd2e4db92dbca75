/* The host's IPC library, declared as the plug-in uses it. The library is the
 * host's own; these declarations fix the binary contract: C linkage, the caller
 * removes the arguments (cdecl), every channel function takes the channel
 * first. The header compiles as C99 as well as C++, for apps in C and for
 * other languages' foreign-function bindings. */
#ifndef VANTU_HOST_IPC_H
#define VANTU_HOST_IPC_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#  if defined(VANTUIPC_BUILDING)
#    define VANTU_IPC_API __declspec(dllexport)
#  else
#    define VANTU_IPC_API __declspec(dllimport)
#  endif
#  define VANTU_IPC_CALL __cdecl
#else
#  define VANTU_IPC_API __attribute__((visibility("default")))
#  define VANTU_IPC_CALL
#endif

/* The same constants under the same names in both languages: typed in C++,
 * enumerators in C, where only those are constant expressions. */
#ifdef __cplusplus
// Channel types the plug-in opens.
inline constexpr uint32_t kRequestChannelType = 1;
inline constexpr uint32_t kNotifyChannelType = 33;

// Results of ChannelWaitForEvent that the plug-in acts on; anything else means
// that nothing happened within the timeout.
inline constexpr int32_t kChannelEventPacket = 0;
inline constexpr int32_t kChannelEventDisconnect = 1;

inline constexpr size_t kSenderNameOffset = 34;
inline constexpr size_t kSenderNameCapacity = 72 - kSenderNameOffset;
#else
enum { kRequestChannelType = 1, kNotifyChannelType = 33 };
enum { kChannelEventPacket = 0, kChannelEventDisconnect = 1 };
enum { kSenderNameOffset = 34, kSenderNameCapacity = 72 - 34 };
#endif

/* A received packet, lent by the library until DestroySharePacket. Only the
 * fields below are read by the plug-in; the bytes before the sender name are
 * the library's own. */
typedef struct SharePacket {
    uint8_t libraryHeader[kSenderNameOffset];
    char senderName[kSenderNameCapacity]; /* NUL-terminated within the field */
    int32_t requestId;
    uint32_t payloadLength;
    const uint8_t* payload; /* not NUL-terminated */
} SharePacket;

/* Written by ChannelGetDisconnect; the plug-in never reads its contents. */
typedef struct DisconnectInfo {
    uint8_t bytes[36];
} DisconnectInfo;

#ifdef __cplusplus
static_assert(offsetof(SharePacket, senderName) == 34, "sender name offset is part of the ABI");
static_assert(offsetof(SharePacket, requestId) == 72, "request id offset is part of the ABI");
static_assert(offsetof(SharePacket, payloadLength) == 76, "payload length offset is part of the ABI");
static_assert(offsetof(SharePacket, payload) == 80, "payload pointer offset is part of the ABI");
static_assert(sizeof(DisconnectInfo) == 36, "the disconnect record is 36 bytes");
#endif

typedef struct VantuChannel* HCHANNEL;

#ifdef __cplusplus
extern "C" {
#endif

VANTU_IPC_API bool VANTU_IPC_CALL IPCIsActive(void);
VANTU_IPC_API bool VANTU_IPC_CALL IPCStartup(const char* endpointName);
VANTU_IPC_API bool VANTU_IPC_CALL IPCTryCleanup(void);

VANTU_IPC_API HCHANNEL VANTU_IPC_CALL ChannelCreate(uint32_t channelType);
VANTU_IPC_API void VANTU_IPC_CALL ChannelClose(HCHANNEL channel);
VANTU_IPC_API void VANTU_IPC_CALL ChannelDestroy(HCHANNEL channel);
VANTU_IPC_API int32_t VANTU_IPC_CALL ChannelWaitForEvent(HCHANNEL channel, uint32_t timeoutMs);
VANTU_IPC_API SharePacket* VANTU_IPC_CALL ChannelGetRecvPacket(HCHANNEL channel);
VANTU_IPC_API void VANTU_IPC_CALL DestroySharePacket(SharePacket* packet);
VANTU_IPC_API bool VANTU_IPC_CALL ChannelGetDisconnect(HCHANNEL channel, DisconnectInfo* info);
/* Returns the nonzero request identifier given to the message, or 0 when the
 * message was not taken. */
VANTU_IPC_API int32_t VANTU_IPC_CALL ChannelSend(HCHANNEL channel, const char* targetName, const void* data,
                                                      uint32_t length);
VANTU_IPC_API int32_t VANTU_IPC_CALL ChannelSendResponse(HCHANNEL channel, const char* targetName,
                                                              const void* data, uint32_t length,
                                                              int32_t requestId);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* VANTU_HOST_IPC_H */
