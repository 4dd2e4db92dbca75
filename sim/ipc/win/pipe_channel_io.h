// The named pipe transport of one channel: the pipe instance that waits for
// the next peer, the connections to peers in both directions, and an event
// that interrupts the leader.
//
// Threading: the library makes it in ChannelCreate. Pump runs only on the
// thread leading the channel's wait; it alone reads and drops connections,
// so the channel's waiting thread reads the pipes itself. Accepting runs on
// the leader under the lock, so that Shutdown on another thread can close
// the waiting instance. Send runs on any thread: it finds or opens the
// connection under the lock and writes outside it. Wake and Shutdown run on
// any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/ipc/peer_channel_io.h"
#include "sim/ipc/win/pipe_connection.h"
#include "sim/ipc/win/pipe_endpoint.h"
#include "sim/ipc/win/unique_handle.h"

namespace vantuipc {

class PipeChannelIo final : public PeerChannelIo<PipeConnection, PipeEndpoint> {
public:
    // Null when the pipe name is taken or the pipe cannot be made.
    [[nodiscard]] static std::unique_ptr<PipeChannelIo> Open(std::shared_ptr<PipeEndpoint> endpoint,
                                                             std::uint32_t channelType) noexcept;
    PipeChannelIo(std::shared_ptr<PipeEndpoint> endpoint, std::uint32_t channelType, std::wstring pipeName,
                  UniqueHandle wake, UniqueHandle connectEvent) noexcept;
    ~PipeChannelIo() override;

    void Pump(ChannelSink& sink, std::chrono::steady_clock::time_point deadline) noexcept override;
    void Wake() noexcept override;

    // A wait covers the wake event, the waiting instance and one read per
    // connection, within the system's limit of handles per wait.
    static constexpr std::size_t kMaxConnections = MAXIMUM_WAIT_OBJECTS - 2;

private:
    // Under the lock: a new instance for the next peer, with its connect in
    // flight. The first one claims the pipe name for this endpoint.
    [[nodiscard]] bool ListenLocked(bool first) noexcept;
    // Under the lock: takes the instance a peer connected to, if one did.
    void AcceptLocked() noexcept;
    void StopListeningLocked() noexcept override;
    [[nodiscard]] std::shared_ptr<PipeConnection> OpenLocked(std::string_view target, ProcessId holder,
                                                             Clock::time_point deadline) noexcept override;

    const std::wstring pipeName_;
    const UniqueHandle wake_;
    const UniqueHandle connectEvent_;

    // Under the lock.
    UniqueHandle listener_;
    OVERLAPPED connectOverlapped_{};
    bool connectInFlight_ = false;

    // Leader only: reused every round so a wait allocates nothing.
    std::vector<HANDLE> waitSet_;
};

}  // namespace vantuipc
