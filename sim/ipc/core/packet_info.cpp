/*
 * Exported C functions that let the host question a received packet or a disconnect record. The
 * packet queries pass straight to the packet code; the disconnect queries read the record's bytes
 * by fixed position, name first and refusal last, a layout the assertions pin at compile time.
 */
#include "sim/ipc/packet_info.h"

#include <cstring>

#include "sim/ipc/core/packet.h"
#include "sim/ipc/frame.h"

static_assert(IPC_DISCONNECT_NAME_BYTES + 2 == sizeof(DisconnectInfo{}.bytes), "a NUL and the refusal follow the name");
static_assert(IPC_REFUSAL_CHANNEL_FULL == static_cast<int>(vantu::ipc::Refusal::kChannelFull) &&
                  IPC_REFUSAL_PROCESS_SHARE == static_cast<int>(vantu::ipc::Refusal::kProcessShare) &&
                  IPC_REFUSAL_MADE_ROOM == static_cast<int>(vantu::ipc::Refusal::kMadeRoom),
              "the refusals as the wire carries them");

extern "C" {

VANTU_IPC_API bool VANTU_IPC_CALL IPCPacketIsResponse(const SharePacket* packet) {
    return vantu::ipc::PacketIsResponse(packet);
}

VANTU_IPC_API int32_t VANTU_IPC_CALL IPCPacketRespondsTo(const SharePacket* packet) {
    return vantu::ipc::PacketRespondsTo(packet);
}

VANTU_IPC_API bool VANTU_IPC_CALL IPCDisconnectNames(const DisconnectInfo* info, const char* endpointName) {
    if (info == nullptr || endpointName == nullptr) {
        return false;
    }
    // Channel::OfferDisconnect writes the peer's name, cut to leave a NUL.
    constexpr std::size_t kKept = IPC_DISCONNECT_NAME_BYTES;
    const char* recorded = reinterpret_cast<const char*>(info->bytes);
    const std::size_t recordedLength = strnlen(recorded, kKept);
    // Looking one byte past kKept is enough to tell a longer name from one that just fits. A name
    // of kKept + 5 bytes measures kKept + 1, is taken as kKept, and so matches its own cut record.
    const std::size_t nameLength = strnlen(endpointName, kKept + 1);
    // An empty record matches no name, not even an empty one.
    return recordedLength > 0 && recordedLength == (nameLength > kKept ? kKept : nameLength) &&
           std::memcmp(recorded, endpointName, recordedLength) == 0;
}

VANTU_IPC_API int32_t VANTU_IPC_CALL IPCDisconnectRefusal(const DisconnectInfo* info) {
    return info == nullptr ? IPC_REFUSAL_NONE : info->bytes[sizeof(info->bytes) - 1];
}

}  // extern "C"
