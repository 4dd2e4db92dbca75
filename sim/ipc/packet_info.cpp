#include "sim/ipc/packet_info.h"

#include "sim/ipc/packet.h"

extern "C" {

VANTU_IPC_API bool VANTU_IPC_CALL IPCPacketIsResponse(const SharePacket* packet) {
    return vantuipc::PacketIsResponse(packet);
}

VANTU_IPC_API std::int32_t VANTU_IPC_CALL IPCPacketRespondsTo(const SharePacket* packet) {
    return vantuipc::PacketRespondsTo(packet);
}

}  // extern "C"
