/*
 * Builds a received packet as one block and frees it the same way. AllocatePacket records in the
 * library header how the memory was obtained, and PacketDeleter reads that back to choose the
 * matching free. The query functions check the tag before they trust any other header byte, so
 * null or an untagged packet gives false or 0.
 */
#include "sim/ipc/core/packet.h"

#include <cstring>
#include <new>

#include "sim/ipc/core/system_pages.h"

namespace vantu::ipc {
namespace {

constexpr std::uint8_t kTag[4] = {'V', 'p', 'k', 't'};
constexpr std::size_t kFlagsOffset = 4;
constexpr std::size_t kRespondsToOffset = 8;
constexpr std::size_t kChannelTypeOffset = 12;
constexpr std::uint8_t kResponseFlag = 1;
constexpr std::uint8_t kSystemPagesFlag = 2;
static_assert(kChannelTypeOffset + 4 <= kSenderNameOffset, "the library header fits before the sender name");

}  // namespace

void PacketDeleter::operator()(SharePacket* packet) const noexcept {
    // Both values live inside the packet, so they are read before its destructor runs. The size is
    // worked out again from payloadLength, which must therefore still be what AllocatePacket
    // stored.
    const bool pages = (packet->libraryHeader[kFlagsOffset] & kSystemPagesFlag) != 0;
    const std::size_t size = sizeof(SharePacket) + packet->payloadLength;
    packet->~SharePacket();
    if (pages) {
        FreeSystemPages(packet, size);
    } else {
        ::operator delete(packet);
    }
}

PacketPtr AllocatePacket(const PacketFields& fields, std::uint32_t length) noexcept {
    const std::size_t size = sizeof(SharePacket) + length;
    // The struct counts towards the threshold, so a payload slightly below kSystemPagesFrom can
    // still get system pages.
    const bool pages = size >= kSystemPagesFrom;
    void* memory = pages ? AllocateSystemPages(size) : ::operator new(size, std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    PacketPtr packet(new (memory) SharePacket{});
    std::memcpy(packet->libraryHeader, kTag, sizeof(kTag));
    packet->libraryHeader[kFlagsOffset] =
        static_cast<std::uint8_t>((fields.isResponse ? kResponseFlag : 0) | (pages ? kSystemPagesFlag : 0));
    std::memcpy(packet->libraryHeader + kRespondsToOffset, &fields.respondsTo, sizeof(fields.respondsTo));
    std::memcpy(packet->libraryHeader + kChannelTypeOffset, &fields.channelType, sizeof(fields.channelType));
    // A sender that would fill the whole field is cut to one byte less than its capacity, which
    // leaves the last byte as the zero that SharePacket{} put there.
    const std::size_t nameLength = fields.sender.size() < kSenderNameCapacity ? fields.sender.size()
                                                                              : kSenderNameCapacity - 1;
    std::memcpy(packet->senderName, fields.sender.data(), nameLength);
    packet->requestId = fields.requestId;
    packet->payloadLength = length;
    // Points just past the struct in the same block; with length 0 there is nothing there to read.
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
    // The field is stored for every packet, but it counts only under the response flag.
    if (!PacketIsResponse(packet)) {
        return 0;
    }
    std::int32_t respondsTo = 0;
    // Copied bytewise, as it was stored, because the header is a plain byte array.
    std::memcpy(&respondsTo, packet->libraryHeader + kRespondsToOffset, sizeof(respondsTo));
    return respondsTo;
}

}  // namespace vantu::ipc
