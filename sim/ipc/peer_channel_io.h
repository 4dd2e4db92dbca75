// What the cross-process transports of a channel share: the connections to
// peers in both directions, found by peer name or made on the first send,
// and greeted with this endpoint's name; dropping a connection records the
// peer's disconnect; shutting down breaks every connection. A backend adds
// how to listen, accept, connect, read and wait.
//
// Threading: the library makes the backend in ChannelCreate. Send runs on any
// thread: it finds or makes the connection under the lock and writes outside
// it, so one slow peer does not hold up sends to others. Shutdown and Wake run
// on any thread. Pump, and with it SnapshotLocked and Drop, runs only on the
// thread leading the channel's wait. The backend's listener state is guarded
// by the same lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ipc/channel_io.h"
#include "sim/ipc/frame.h"
#include "sim/ipc/frame_reader.h"
#include "sim/ipc/ipc_limits.h"

namespace vantuipc {

// Connection: frames() gives its FrameReader; Write(header, payload, deadline)
// sends one frame; Break() ends it, so that the leader sees it close.
template <typename Connection, typename EndpointType>
class PeerChannelIo : public ChannelIo {
public:
    [[nodiscard]] bool Send(std::string_view target, const OutgoingMessage& message) noexcept final {
        std::shared_ptr<Connection> connection;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (shut_) {
                return false;
            }
            for (const auto& candidate : connections_) {
                if (candidate->frames().named() && candidate->frames().peer() == target) {
                    connection = candidate;
                    break;
                }
            }
            if (connection == nullptr) {
                connection = ConnectLocked(target);
                if (connection == nullptr) {
                    return false;
                }
                connections_.push_back(connection);
                // The leader must start reading the new connection for responses.
                Wake();
            }
        }
        const FrameHeader header{message.isResponse ? FrameKind::kResponse : FrameKind::kMessage, message.requestId,
                                 message.isResponse ? message.respondsTo : 0, message.length};
        if (connection->Write(header, message.data, SendDeadline())) {
            return true;
        }
        // A connection that broke is the leader's to drop.
        Wake();
        return false;
    }

    void Shutdown() noexcept final {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (shut_) {
                return;
            }
            shut_ = true;
            StopListeningLocked();
            for (const auto& connection : connections_) {
                connection->Break();
            }
        }
        Wake();
    }

protected:
    PeerChannelIo(std::shared_ptr<EndpointType> endpoint, std::uint32_t channelType,
                  std::size_t maxConnections) noexcept
        : endpoint_(std::move(endpoint)), channelType_(channelType), maxConnections_(maxConnections) {}
    // A backend's destructor calls Shutdown, while its listener still exists.
    ~PeerChannelIo() override = default;

    // Under the lock: a connection to the target's channel, made within the
    // deadline and checked to reach the process that holds the target's name;
    // null when there is none.
    [[nodiscard]] virtual std::shared_ptr<Connection> OpenLocked(
        std::string_view target, std::chrono::steady_clock::time_point deadline) noexcept = 0;
    // Under the lock, once: new peers find nobody from now on.
    virtual void StopListeningLocked() noexcept = 0;

    [[nodiscard]] static std::chrono::steady_clock::time_point SendDeadline() noexcept {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
    }

    [[nodiscard]] bool shutLocked() const noexcept { return shut_; }
    [[nodiscard]] bool FullLocked() const noexcept { return connections_.size() >= maxConnections_; }
    // Under the lock: keeps a connection a peer made; false once shut down
    // or full, which drops it.
    [[nodiscard]] bool AdoptLocked(std::shared_ptr<Connection> connection) noexcept {
        if (shut_ || FullLocked()) {
            return false;
        }
        connections_.push_back(std::move(connection));
        return true;
    }
    // Leader, under the lock: the connections for this round, in a vector
    // reused every round so a wait allocates nothing.
    const std::vector<std::shared_ptr<Connection>>& SnapshotLocked() noexcept {
        polled_.assign(connections_.begin(), connections_.end());
        return polled_;
    }
    // Leader: forgets a connection that read as closed or given up.
    void Drop(const std::shared_ptr<Connection>& connection, ChannelSink& sink, ReadResult result) noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                               connections_.end());
        }
        // A peer we gave up on for not reading has not gone away.
        if (result == ReadResult::kClosed && connection->frames().named()) {
            (void)sink.OfferDisconnect(connection->frames().peer());  // a full record queue already says enough
        }
    }

    const std::shared_ptr<EndpointType> endpoint_;
    const std::uint32_t channelType_;
    std::mutex mutex_;

private:
    // Under the lock: a new connection, greeted with our name.
    [[nodiscard]] std::shared_ptr<Connection> ConnectLocked(std::string_view target) noexcept {
        if (FullLocked()) {
            return nullptr;
        }
        const auto deadline = SendDeadline();
        auto connection = OpenLocked(target, deadline);
        if (connection == nullptr) {
            return nullptr;
        }
        const std::string& own = endpoint_->name();
        const FrameHeader hello{FrameKind::kHello, 0, 0, static_cast<std::uint32_t>(own.size())};
        return connection->Write(hello, own.data(), deadline) ? connection : nullptr;
    }

    const std::size_t maxConnections_;
    std::vector<std::shared_ptr<Connection>> connections_;
    bool shut_ = false;
    std::vector<std::shared_ptr<Connection>> polled_;  // leader only
};

}  // namespace vantuipc
