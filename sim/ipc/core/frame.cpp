/*
 * Packs a frame header into a fixed byte layout and checks it on the way back: kind, version, two
 * zero bytes, then requestId, respondsTo and length at offsets 4, 8 and 12. Decoding succeeds only
 * when the fields fit the kind, so a reader can rely on the length being within its limit. A
 * second decoder picks out headers whose length alone is at fault, so that such a drop can be
 * reported with its identifiers.
 */
#include "sim/ipc/frame.h"

#include <cstring>

#include "sim/ipc/core/endpoint_name.h"
#include "sim/ipc/ipc_limits.h"

namespace vantu::ipc {
namespace {

constexpr std::uint8_t kVersion = 1;

}  // namespace

void EncodeFrameHeader(const FrameHeader& header, std::uint8_t (&out)[kFrameHeaderBytes]) noexcept {
    out[0] = static_cast<std::uint8_t>(header.kind);
    out[1] = kVersion;
    out[2] = 0;
    out[3] = 0;
    // The numbers are copied in the host's byte order, so both ends must share it.
    std::memcpy(out + 4, &header.requestId, 4);
    std::memcpy(out + 8, &header.respondsTo, 4);
    std::memcpy(out + 12, &header.length, 4);
}

bool DecodeFrameHeader(const std::uint8_t* in, FrameHeader* header) noexcept {
    if (in[1] != kVersion || in[2] != 0 || in[3] != 0) {
        return false;
    }
    // These are written before the kind is checked, so after a false return the header may be
    // partly filled and must not be used.
    std::memcpy(&header->requestId, in + 4, 4);
    std::memcpy(&header->respondsTo, in + 8, 4);
    std::memcpy(&header->length, in + 12, 4);
    switch (in[0]) {
        case static_cast<std::uint8_t>(FrameKind::kHello):
            header->kind = FrameKind::kHello;
            return header->requestId == 0 && header->respondsTo == 0 && header->length >= 1 &&
                   header->length <= kMaxEndpointNameBytes;
        case static_cast<std::uint8_t>(FrameKind::kMessage):
            header->kind = FrameKind::kMessage;
            return header->requestId != 0 && header->respondsTo == 0 && header->length <= kMaxPayloadBytes;
        case static_cast<std::uint8_t>(FrameKind::kResponse):
            header->kind = FrameKind::kResponse;
            // respondsTo is left unchecked here; BeginPacket matches it against the awaited
            // responses.
            return header->requestId != 0 && header->length <= kMaxPayloadBytes;
        // A refusal has no payload: its reason travels in requestId, and the range check lets
        // TakeRefusal cast it.
        case static_cast<std::uint8_t>(FrameKind::kRefusal):
            header->kind = FrameKind::kRefusal;
            return header->requestId >= static_cast<std::int32_t>(Refusal::kChannelFull) &&
                   header->requestId <= static_cast<std::int32_t>(Refusal::kMadeRoom) && header->respondsTo == 0 &&
                   header->length == 0;
        default:
            return false;
    }
}

bool DecodeOversizeFrameHeader(const std::uint8_t* in, FrameHeader* header) noexcept {
    std::uint32_t length = 0;
    std::memcpy(&length, in + 12, 4);
    if (length <= kMaxPayloadBytes || (in[0] != static_cast<std::uint8_t>(FrameKind::kMessage) &&
                                       in[0] != static_cast<std::uint8_t>(FrameKind::kResponse))) {
        return false;
    }
    std::uint8_t withinLimit[kFrameHeaderBytes];
    std::memcpy(withinLimit, in, kFrameHeaderBytes);
    // With the length replaced by the limit in a copy, the normal decoder checks the other fields;
    // the announced length is put back afterwards.
    std::memcpy(withinLimit + 12, &kMaxPayloadBytes, 4);
    if (!DecodeFrameHeader(withinLimit, header)) {
        return false;
    }
    header->length = length;
    return true;
}

}  // namespace vantu::ipc
