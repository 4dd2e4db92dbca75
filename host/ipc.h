// The host's IPC library, declared as the plug-in uses it. The library is the
// host's own; these declarations fix the binary contract: C linkage, the caller
// removes the arguments (cdecl), every channel function takes the channel first.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Channel types the plug-in opens.
inline constexpr std::uint32_t kRequestChannelType = 1;
inline constexpr std::uint32_t kNotifyChannelType = 33;

// Results of ChannelWaitForEvent that the plug-in acts on; anything else means
// that nothing happened within the timeout.
inline constexpr std::int32_t kChannelEventPacket = 0;
inline constexpr std::int32_t kChannelEventDisconnect = 1;

inline constexpr std::size_t kSenderNameOffset = 34;
inline constexpr std::size_t kSenderNameCapacity = 72 - kSenderNameOffset;

// A received packet, lent by the library until DestroySharePacket. Only the
// fields below are read by the plug-in; the bytes before the sender name are
// the library's own.
struct SharePacket {
    std::uint8_t libraryHeader[kSenderNameOffset];
    char senderName[kSenderNameCapacity];  // NUL-terminated within the field
    std::int32_t requestId;
    std::uint32_t payloadLength;
    const std::uint8_t* payload;  // not NUL-terminated
};

static_assert(offsetof(SharePacket, senderName) == 34, "sender name offset is part of the ABI");
static_assert(offsetof(SharePacket, requestId) == 72, "request id offset is part of the ABI");
static_assert(offsetof(SharePacket, payloadLength) == 76, "payload length offset is part of the ABI");
static_assert(offsetof(SharePacket, payload) == 80, "payload pointer offset is part of the ABI");

// Written by ChannelGetDisconnect; the plug-in never reads its contents.
struct DisconnectInfo {
    std::uint8_t bytes[36];
};
static_assert(sizeof(DisconnectInfo) == 36, "the disconnect record is 36 bytes");

struct VantuChannel;
using HCHANNEL = VantuChannel*;

extern "C" {

VANTU_IPC_API bool VANTU_IPC_CALL IPCIsActive();
VANTU_IPC_API bool VANTU_IPC_CALL IPCStartup(const char* endpointName);
VANTU_IPC_API bool VANTU_IPC_CALL IPCTryCleanup();

VANTU_IPC_API HCHANNEL VANTU_IPC_CALL ChannelCreate(std::uint32_t channelType);
VANTU_IPC_API void VANTU_IPC_CALL ChannelClose(HCHANNEL channel);
VANTU_IPC_API void VANTU_IPC_CALL ChannelDestroy(HCHANNEL channel);
VANTU_IPC_API std::int32_t VANTU_IPC_CALL ChannelWaitForEvent(HCHANNEL channel, std::uint32_t timeoutMs);
VANTU_IPC_API SharePacket* VANTU_IPC_CALL ChannelGetRecvPacket(HCHANNEL channel);
VANTU_IPC_API void VANTU_IPC_CALL DestroySharePacket(SharePacket* packet);
VANTU_IPC_API bool VANTU_IPC_CALL ChannelGetDisconnect(HCHANNEL channel, DisconnectInfo* info);
// Returns the nonzero request identifier given to the message, or 0 when the
// message was not taken.
VANTU_IPC_API std::int32_t VANTU_IPC_CALL ChannelSend(HCHANNEL channel, const char* targetName, const void* data,
                                                      std::uint32_t length);
VANTU_IPC_API std::int32_t VANTU_IPC_CALL ChannelSendResponse(HCHANNEL channel, const char* targetName,
                                                              const void* data, std::uint32_t length,
                                                              std::int32_t requestId);

}  // extern "C"
