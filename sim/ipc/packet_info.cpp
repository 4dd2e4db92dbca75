/*
 * Gives apps C entry points that read a packet's response marks and match a disconnect record
 * against an endpoint name.
 */
#include "sim/ipc/packet_info.h"

#include <cstring>

#include "sim/ipc/packet.h"

extern "C" {

VANTU_IPC_API bool VANTU_IPC_CALL IPCPacketIsResponse(const SharePacket* packet) {
    return vantuipc::PacketIsResponse(packet);
}

VANTU_IPC_API int32_t VANTU_IPC_CALL IPCPacketRespondsTo(const SharePacket* packet) {
    return vantuipc::PacketRespondsTo(packet);
}

VANTU_IPC_API bool VANTU_IPC_CALL IPCDisconnectNames(const DisconnectInfo* info, const char* endpointName) {
    if (info == nullptr || endpointName == nullptr) {
        return false;
    }
    // Channel::OfferDisconnect writes the peer's name, cut to leave a NUL.
    constexpr std::size_t kKept = sizeof(info->bytes) - 1;
    const char* recorded = reinterpret_cast<const char*>(info->bytes);
    // Bounded by the array, so a record without a NUL is not read past its end.
    const std::size_t recordedLength = strnlen(recorded, sizeof(info->bytes));
    const std::size_t nameLength = strnlen(endpointName, kKept + 1);
    // Lengths must agree before bytes are compared: a recorded "host" does not match "host2". An
    // empty record matches nothing, not even an empty name.
    return recordedLength > 0 && recordedLength == (nameLength > kKept ? kKept : nameLength) &&
           std::memcmp(recorded, endpointName, recordedLength) == 0;
}

}  // extern "C"
