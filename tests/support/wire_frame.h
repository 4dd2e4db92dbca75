// Frames of the wire format written byte by byte, as docs/protocol.md lays
// them out, apart from the library's own encoder: tests check the library
// against the format, not against itself, and write what the encoder never
// would (unknown kinds and versions, lengths that do not match).
//
// Threading: plain functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::test {

inline constexpr std::size_t kFrameHeaderBytes = 16;
inline constexpr std::uint8_t kHelloFrame = 1;
inline constexpr std::uint8_t kMessageFrame = 2;
inline constexpr std::uint8_t kResponseFrame = 3;
inline constexpr std::uint8_t kRefusalFrame = 4;
inline constexpr std::uint8_t kFrameVersion = 1;

// The header: kind, version, two zero bytes, then the request identifier, the
// identifier a response answers and the payload length, in this machine's
// byte order.
[[nodiscard]] std::string FrameHeader(std::uint8_t kind, std::int32_t requestId, std::uint32_t length,
                                      std::int32_t respondsTo = 0, std::uint8_t version = kFrameVersion);
// A header that announces the payload's length, then the payload.
[[nodiscard]] std::string Frame(std::uint8_t kind, std::int32_t requestId, std::string_view payload,
                                std::int32_t respondsTo = 0);
[[nodiscard]] std::string HelloFrame(std::string_view name);
[[nodiscard]] std::string MessageFrame(std::int32_t requestId, std::string_view payload);
// A header's fields as they read.
struct FrameFields {
    std::uint8_t kind = 0;
    std::int32_t requestId = 0;
    std::int32_t respondsTo = 0;
    std::uint32_t length = 0;
};
// The header at the front of the bytes, for a reader that takes its peer's
// frames as they come; nullopt when the bytes hold less than a header, or one
// of a kind or version the format does not have.
[[nodiscard]] std::optional<FrameFields> ReadFrameHeader(std::string_view bytes);
// The payload length the header at the front of the bytes announces; the
// bytes hold at least a header.
[[nodiscard]] std::uint32_t AnnouncedLength(std::string_view bytes);

}  // namespace vantu::test
