/*
 * Builds each packet as one heap block, a SharePacket with its payload bytes right behind it, and
 * reads back what was stored in the library header. AllocatePacket writes a tag there along with
 * the response flag, the answered request and the channel type. The readers check that tag first,
 * so null or an untagged packet counts as no response.
 */
#include "sim/ipc/packet.h"

#include <cstring>
#include <new>

namespace vantuipc {
namespace {

constexpr std::uint8_t kTag[4] = {'V', 'p', 'k', 't'};
constexpr std::size_t kFlagsOffset = 4;
constexpr std::size_t kRespondsToOffset = 8;
constexpr std::size_t kChannelTypeOffset = 12;
constexpr std::uint8_t kResponseFlag = 1;
static_assert(kChannelTypeOffset + 4 <= kSenderNameOffset, "the library header fits before the sender name");

}  // namespace

// The block came from raw operator new and is larger than SharePacket, so it is destroyed and
// released in two steps, not with a plain delete.
void PacketDeleter::operator()(SharePacket* packet) const noexcept {
    packet->~SharePacket();
    ::operator delete(packet);
}

// Null when memory runs out. The payload bytes start uninitialised; the caller fills them through
// MutablePayload.
PacketPtr AllocatePacket(const PacketFields& fields, std::uint32_t length) noexcept {
    void* memory = ::operator new(sizeof(SharePacket) + length, std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    PacketPtr packet(new (memory) SharePacket{});
    std::memcpy(packet->libraryHeader, kTag, sizeof(kTag));
    packet->libraryHeader[kFlagsOffset] = fields.isResponse ? kResponseFlag : 0;
    std::memcpy(packet->libraryHeader + kRespondsToOffset, &fields.respondsTo, sizeof(fields.respondsTo));
    std::memcpy(packet->libraryHeader + kChannelTypeOffset, &fields.channelType, sizeof(fields.channelType));
    // A sender name that would fill the array is cut to kSenderNameCapacity - 1 bytes, so the copy
    // never touches the last byte.
    const std::size_t nameLength = fields.sender.size() < kSenderNameCapacity ? fields.sender.size()
                                                                              : kSenderNameCapacity - 1;
    std::memcpy(packet->senderName, fields.sender.data(), nameLength);
    packet->requestId = fields.requestId;
    packet->payloadLength = length;
    packet->payload = static_cast<const std::uint8_t*>(memory) + sizeof(SharePacket);
    return packet;
}

std::uint8_t* MutablePayload(SharePacket* packet) noexcept {
    return reinterpret_cast<std::uint8_t*>(packet) + sizeof(SharePacket);
}

bool IsLibraryPacket(const SharePacket* packet) noexcept {
    return packet != nullptr && std::memcmp(packet->libraryHeader, kTag, sizeof(kTag)) == 0;
}

bool PacketIsResponse(const SharePacket* packet) noexcept {
    return IsLibraryPacket(packet) && (packet->libraryHeader[kFlagsOffset] & kResponseFlag) != 0;
}

std::int32_t PacketRespondsTo(const SharePacket* packet) noexcept {
    if (!PacketIsResponse(packet)) {
        return 0;
    }
    // Copied out bytewise because the header is a plain byte array.
    std::int32_t respondsTo = 0;
    std::memcpy(&respondsTo, packet->libraryHeader + kRespondsToOffset, sizeof(respondsTo));
    return respondsTo;
}

}  // namespace vantuipc
