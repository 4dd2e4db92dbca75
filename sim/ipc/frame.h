// The wire format between endpoints: a 16-byte header, then the payload.
// Both ends run on one machine, so fields are in the machine's byte order.
//
//   byte 0     kind: 1 hello (payload: the sender's endpoint name),
//              2 message, 3 response, 4 refusal (no payload)
//   byte 1     format version, 1
//   bytes 2-3  zero
//   bytes 4-7  request identifier, nonzero for a message or response; for
//              a refusal, why (Refusal)
//   bytes 8-11 identifier a response answers; zero otherwise
//   bytes 12-15 payload length
//
// The first frame on a connection is the connecting side's hello; the
// accepting side sends none. The accepting side may end a connection with a
// refusal, so that the peer learns it was turned away and why, rather than
// taking the close for the end of the endpoint.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantu::ipc {

enum class FrameKind : std::uint8_t { kHello = 1, kMessage = 2, kResponse = 3, kRefusal = 4 };

// Why the accepting side ended a connection; the values are on the wire and
// in disconnect records.
enum class Refusal : std::uint8_t {
    kNone = 0,
    kChannelFull = 1,    // every place is taken, and no process holds more than its share
    kProcessShare = 2,   // the connecting process holds its whole share already
    kMadeRoom = 3,       // the connection was the longest idle of the process holding the most
};

struct FrameHeader {
    FrameKind kind = FrameKind::kMessage;
    std::int32_t requestId = 0;
    std::int32_t respondsTo = 0;
    std::uint32_t length = 0;
};

inline constexpr std::size_t kFrameHeaderBytes = 16;

void EncodeFrameHeader(const FrameHeader& header, std::uint8_t (&out)[kFrameHeaderBytes]) noexcept;
// False for anything this format does not allow, whatever comes after it.
[[nodiscard]] bool DecodeFrameHeader(const std::uint8_t* in, FrameHeader* header) noexcept;
// For a header DecodeFrameHeader refused: true when it is a message or
// response that would be allowed but for a length past the payload limit,
// with *header as it reads.
[[nodiscard]] bool DecodeOversizeFrameHeader(const std::uint8_t* in, FrameHeader* header) noexcept;

}  // namespace vantu::ipc
