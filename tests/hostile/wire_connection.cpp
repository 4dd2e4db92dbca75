/*
 * Holds the part of a connection that does not depend on the platform: building frames, queueing
 * writes and cutting the received bytes into frames. Flush and Drain call WriteSome and ReadSome
 * until these report 0 for nothing now or a negative value for gone. The latter sets m_closed,
 * which is not reset, so later calls do no more work.
 */
#include "tests/hostile/wire_connection.h"

#include <utility>

namespace vantu::hostile {

std::string EncodeFrame(std::uint8_t kind, std::int32_t requestId, std::int32_t respondsTo,
                        std::string_view payload, std::uint32_t length) {
    // The header states `length` whatever the payload holds: "abc" with length 10 leaves the
    // reader 7 bytes short.
    return vantu::test::FrameHeader(kind, requestId, length, respondsTo).append(payload);
}

std::string EncodeFrame(std::uint8_t kind, std::int32_t requestId, std::int32_t respondsTo,
                        std::string_view payload) {
    return EncodeFrame(kind, requestId, respondsTo, payload, static_cast<std::uint32_t>(payload.size()));
}

WireConnection::WireConnection(std::unique_ptr<WireHandle, WireHandleDeleter> handle) noexcept
    : m_handle(std::move(handle)) {}

void WireConnection::Queue(std::shared_ptr<const std::string> bytes) {
    m_queuedBytes += bytes->size();
    m_queue.push_back({std::move(bytes), 0});
}

std::size_t WireConnection::queuedBytes() const noexcept { return m_queuedBytes; }

bool WireConnection::Flush() {
    while (!m_closed && !m_queue.empty()) {
        // The front entry stays queued until its last byte is taken, because a write still in
        // flight may be reading from its buffer.
        const long taken = WriteSome(m_queue.front());
        if (taken < 0) {
            m_closed = true;
            break;
        }
        if (taken == 0) {
            break;
        }
        Pending& front = m_queue.front();
        front.offset += static_cast<std::size_t>(taken);
        // Kept equal to the unsent bytes of the whole queue: of 100 queued, a write that takes 30
        // leaves 70.
        m_queuedBytes -= static_cast<std::size_t>(taken);
        if (front.offset == front.bytes->size()) {
            m_queue.pop_front();
        }
    }
    return !m_closed;
}

bool WireConnection::Drain() {
    char buffer[65536];
    while (!m_closed) {
        const long got = ReadSome(buffer, sizeof buffer);
        if (got < 0) {
            m_closed = true;
        } else if (got == 0) {
            break;
        } else {
            Received(buffer, static_cast<std::size_t>(got));
        }
    }
    return !m_closed;
}

void WireConnection::Received(const char* bytes, std::size_t count) {
    m_receivedBytes += count;
    m_input.append(bytes, count);
    constexpr std::size_t kHeaderBytes = vantu::test::kFrameHeaderBytes;
    // One read can hold several frames or part of one. Each whole frame is cut off the front, and
    // an unfinished tail waits in m_input for the next read.
    for (;;) {
        const std::optional<vantu::test::FrameFields> header = vantu::test::ReadFrameHeader(m_input);
        if (!header) {
            return;  // a header that does not read is counted in the bytes
        }
        if (m_input.size() < kHeaderBytes + header->length) {
            return;
        }
        m_frames.push_back({*header, m_input.substr(kHeaderBytes, header->length)});
        m_input.erase(0, kHeaderBytes + header->length);
    }
}

std::vector<ReceivedFrame> WireConnection::TakeFrames() { return std::exchange(m_frames, {}); }

}  // namespace vantu::hostile
