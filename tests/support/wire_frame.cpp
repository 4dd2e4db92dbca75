/*
 * Turns header fields and payloads into byte strings and back. The builders all go through the one
 * header writer, and the reader takes each field from the offset it was written to: 0, 1, 4, 8 and
 * 12.
 */
#include "tests/support/wire_frame.h"

#include <cstring>

namespace vantu::test {

std::string FrameHeader(std::uint8_t kind, std::int32_t requestId, std::uint32_t length, std::int32_t respondsTo,
                        std::uint8_t version) {
    // The zero fill also gives bytes 2 and 3 the value ReadFrameHeader insists on.
    std::string bytes(kFrameHeaderBytes, '\0');
    bytes[0] = static_cast<char>(kind);
    bytes[1] = static_cast<char>(version);
    std::memcpy(&bytes[4], &requestId, 4);
    std::memcpy(&bytes[8], &respondsTo, 4);
    std::memcpy(&bytes[12], &length, 4);
    return bytes;
}

std::string Frame(std::uint8_t kind, std::int32_t requestId, std::string_view payload, std::int32_t respondsTo) {
    return FrameHeader(kind, requestId, static_cast<std::uint32_t>(payload.size()), respondsTo) + std::string(payload);
}

std::string HelloFrame(std::string_view name) { return Frame(kHelloFrame, 0, name); }

std::string MessageFrame(std::int32_t requestId, std::string_view payload) {
    return Frame(kMessageFrame, requestId, payload);
}

std::optional<FrameFields> ReadFrameHeader(std::string_view bytes) {
    // The size is tested first, so a short input is refused before any byte is indexed.
    if (bytes.size() < kFrameHeaderBytes || bytes[1] != kFrameVersion || bytes[2] != 0 || bytes[3] != 0) {
        return std::nullopt;
    }
    FrameFields fields;
    fields.kind = static_cast<std::uint8_t>(bytes[0]);
    // Kinds 1 to 4 pass. The length is not compared with what follows the header.
    if (fields.kind < kHelloFrame || fields.kind > kRefusalFrame) {
        return std::nullopt;
    }
    std::memcpy(&fields.requestId, bytes.data() + 4, 4);
    std::memcpy(&fields.respondsTo, bytes.data() + 8, 4);
    std::memcpy(&fields.length, bytes.data() + 12, 4);
    return fields;
}

std::uint32_t AnnouncedLength(std::string_view bytes) {
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, 4);
    return length;
}

}  // namespace vantu::test
