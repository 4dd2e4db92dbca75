// The engine behind the C interface in vantu/app.h: the process's IPC layer
// under the app's name, the request channel (1) with its replies and the
// notification channel (33). Nothing outside the app library sees this class;
// apps reach it through the C functions only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/ipc.h"
#include "sim/base/thread_annotations.h"
#include "sim/app/vantu/app.h"

namespace vantu::app {

// Threading: any thread may make and destroy it (not while another uses it).
// Send, Await and Request hold the request lock, so threads sharing a session
// queue their requests; Notification holds the notification lock and may wait
// beside requests. HostEndpoint, Dropped and name() may be called from any
// thread.
class AppSession {
public:
    // What Open gives: a session, or the reason and one sentence about it.
    struct Opened {
        std::unique_ptr<AppSession> session;
        vantu_result result = VANTU_OK;
        std::string message;
    };
    // host: nullopt finds the one live host, and finds it again after it went
    // away; "" names none; anything else is used as given.
    [[nodiscard]] static Opened Open(std::string name, std::optional<std::string> host);

    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;
    ~AppSession();

    [[nodiscard]] const std::string& name() const noexcept { return m_name; }
    [[nodiscard]] std::string HostEndpoint() const;

    [[nodiscard]] vantu_result Send(std::string_view url, std::int32_t* requestId);
    [[nodiscard]] vantu_result Await(std::int32_t requestId, std::chrono::milliseconds timeout, std::string* reply);
    [[nodiscard]] vantu_result Request(std::string_view url, std::chrono::milliseconds timeout, std::string* reply);
    // Waits for the next notification from the host the app is bound to:
    // the host it was opened with, or without one any live host. Others are
    // dropped and counted.
    [[nodiscard]] vantu_result Notification(std::chrono::milliseconds timeout, std::string* message);

    struct DroppedNotifications {
        std::uint64_t count = 0;
        std::string lastSender;  // empty while count is 0
    };
    [[nodiscard]] DroppedNotifications Dropped() const;

private:
    struct ChannelDeleter {
        void operator()(HCHANNEL channel) const noexcept;
    };
    using ScopedChannel = std::unique_ptr<VantuChannel, ChannelDeleter>;

    // Cleans the process's IPC layer up once the channels are gone.
    struct IpcLayer {
        IpcLayer() = default;
        IpcLayer(const IpcLayer&) = delete;
        IpcLayer& operator=(const IpcLayer&) = delete;
        ~IpcLayer();
    };

    // What one wait for a packet came to.
    enum class Wait { kAccepted, kTimedOut, kHostGone, kRefusedFull, kRefusedShare };

    AppSession(std::string name, std::optional<std::string> pinnedHost, std::string host) noexcept;

    // Waits for packets on the channel until accept takes one or the deadline
    // passes. The host's disconnect is noted, so the next send looks for a
    // new host, and ends the wait at once when endWhenHostGoes; so does its
    // refusal of the connection. A connection the host ended to make room
    // for another app is no disconnect of the host: its reply comes by a
    // new one.
    template <typename Accept>
    Wait WaitForPacket(HCHANNEL channel, std::chrono::steady_clock::time_point deadline, bool endWhenHostGoes,
                       const Accept& accept);
    vantu_result SendLocked(std::string_view url, std::int32_t* requestId) VANTU_REQUIRES(m_requestMutex);
    vantu_result AwaitLocked(std::int32_t requestId, std::chrono::milliseconds timeout, std::string* reply)
        VANTU_REQUIRES(m_requestMutex);
    // Looks the host up again when it is not pinned; true when it changed.
    bool RelocateHost() VANTU_REQUIRES(m_requestMutex);
    [[nodiscard]] bool FromBoundHost(std::string_view sender) const;
    void NoteDroppedNotification(std::string_view sender);

    // Declared first so that it is destroyed last, after both channels.
    IpcLayer m_layer;
    const std::string m_name;
    const std::optional<std::string> m_pinnedHost;
    mutable vantu::base::Mutex m_hostMutex;
    vantu::base::Mutex m_requestMutex;
    // Changed only under m_requestMutex as well, by a send that finds another
    // host, so a wait for a reply sees the host its request went to.
    std::string m_host VANTU_GUARDED_BY(m_hostMutex);
    bool m_hostLost VANTU_GUARDED_BY(m_hostMutex) = false;
    vantu::base::Mutex m_notifyMutex;
    ScopedChannel m_requests;       // waited on under m_requestMutex
    ScopedChannel m_notifications;  // waited on under m_notifyMutex
    mutable vantu::base::Mutex m_droppedMutex;
    DroppedNotifications m_dropped VANTU_GUARDED_BY(m_droppedMutex);
};

}  // namespace vantu::app
