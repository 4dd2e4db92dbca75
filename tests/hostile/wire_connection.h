// A connection to one channel of an endpoint that speaks the IPC library's
// frames by hand, so that a test can do what the library itself never does:
// stay silent, stop a message short, never read, or send a frame of the
// wrong kind. Nothing it does waits: the caller polls Flush and Drain.
//
// The frames are written and read by the tests' own codec of the wire format
// (tests/support/wire_frame.h); the endpoint folder is $VANTU_IPC_DIR, which
// the test always sets.
//
// Threading: one thread owns a connection and makes every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/wire_frame.h"

namespace vantu::hostile {

// A pipe message of the Windows transport is one whole frame, so a writer
// there cannot stop a message short of its end; a socket stream can.
#if defined(_WIN32)
inline constexpr bool kMessageCanStopShort = false;
#else
inline constexpr bool kMessageCanStopShort = true;
#endif

// The header and payload of one frame, ready to write. A payload shorter than
// `length` makes a frame that stops short.
[[nodiscard]] std::string EncodeFrame(std::uint8_t kind, std::int32_t requestId, std::int32_t respondsTo,
                                      std::string_view payload, std::uint32_t length);
[[nodiscard]] std::string EncodeFrame(std::uint8_t kind, std::int32_t requestId, std::int32_t respondsTo,
                                      std::string_view payload);

struct ReceivedFrame {
    vantu::test::FrameFields header;
    std::string payload;
};

struct WireHandle;  // the platform's socket or pipe (posix/, win/)
struct WireHandleDeleter {
    void operator()(WireHandle* handle) const noexcept;
};

class WireConnection {
public:
    // Null when the endpoint's channel cannot be reached now (not there, or
    // refusing).
    [[nodiscard]] static std::unique_ptr<WireConnection> Open(const std::string& endpoint, std::uint32_t channelType);

    // Queues bytes to write; on pipes each call is one pipe message. Shared,
    // so that many connections can send one large buffer.
    void Queue(std::shared_ptr<const std::string> bytes);
    void Queue(std::string bytes) { Queue(std::make_shared<const std::string>(std::move(bytes))); }
    // Writes what the peer takes now; false once the connection is gone.
    bool Flush();
    [[nodiscard]] std::size_t queuedBytes() const noexcept;
    // Reads what has arrived; false once the peer closed.
    bool Drain();
    [[nodiscard]] bool closed() const noexcept { return m_closed; }
    [[nodiscard]] std::uint64_t receivedBytes() const noexcept { return m_receivedBytes; }
    // The whole frames read so far, handed over once.
    [[nodiscard]] std::vector<ReceivedFrame> TakeFrames();

private:
    struct Pending {
        std::shared_ptr<const std::string> bytes;
        std::size_t offset = 0;
    };

    explicit WireConnection(std::unique_ptr<WireHandle, WireHandleDeleter> handle) noexcept;
    void Received(const char* bytes, std::size_t count);
    // The platform's part: a non-blocking write of the front of `pending`
    // (returns bytes taken, 0 when the peer takes nothing now, -1 when gone),
    // and a non-blocking read (bytes, 0 when nothing came, -1 when gone).
    [[nodiscard]] long WriteSome(Pending& pending) noexcept;
    [[nodiscard]] long ReadSome(char* buffer, std::size_t size) noexcept;

    std::unique_ptr<WireHandle, WireHandleDeleter> m_handle;
    std::deque<Pending> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_closed = false;
    std::uint64_t m_receivedBytes = 0;
    std::string m_input;
    std::vector<ReceivedFrame> m_frames;
};

}  // namespace vantu::hostile
