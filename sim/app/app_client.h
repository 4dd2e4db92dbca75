// The client side of the plug-in's channels, for apps: requests on channel 1
// with their replies, notifications on channel 33.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/ipc.h"

namespace vantuapp {

struct AppClientOptions {
    // The endpoint name the app holds, e.g. "1234_weather": the number before
    // the first '_' is the app number under which the host keeps its values.
    std::string appName;
    // The host's endpoint, e.g. "Vantu_4242". When absent the one live host
    // endpoint is looked up, and looked up again after the host went away, so
    // requests keep working across a host restart. An empty name looks up
    // nothing, for a client that only listens for notifications.
    std::optional<std::string> hostEndpoint;
};

enum class ConnectError {
    kNone,
    // The IPC layer could not start under the app's name (taken, invalid, or
    // the endpoint directory unusable), or a channel could not be opened.
    kIpcFailed,
    // No host endpoint was given and none, or more than one, is live.
    kNoHost,
};

// An app's connection to the host. It starts the process's IPC layer under the
// app's name, opens the request channel (1) and the notification channel (33),
// and cleans the layer up when destroyed. A process holds one client at a time,
// since the IPC layer is one per process.
//
// Threading: any thread may construct and destroy it (not while another thread
// uses it). Requests are served one at a time: SendRequest, AwaitReply and
// Request lock the request channel, so threads may share a client and their
// requests simply queue. WaitForNotification locks the notification channel
// and may run on another thread alongside requests.
class AppClient {
public:
    // On failure returns null; *error says why and *kind which failure it was.
    [[nodiscard]] static std::unique_ptr<AppClient> Connect(const AppClientOptions& options, ConnectError* kind,
                                                            std::string* error);

    AppClient(const AppClient&) = delete;
    AppClient& operator=(const AppClient&) = delete;
    ~AppClient();

    // Sends the URL's bytes (no NUL) to the host and returns the request
    // identifier, or nullopt when no live host took it.
    [[nodiscard]] std::optional<std::int32_t> SendRequest(std::string_view url);
    // Waits for the response to requestId; other packets that arrive meanwhile
    // (late replies to earlier requests) are dropped. nullopt: none came within
    // the timeout.
    [[nodiscard]] std::optional<std::string> AwaitReply(std::int32_t requestId, std::chrono::milliseconds timeout);
    // SendRequest and AwaitReply in one: the reply's exact bytes, or nullopt
    // when the request was not taken or no reply came within the timeout.
    [[nodiscard]] std::optional<std::string> Request(std::string_view url, std::chrono::milliseconds timeout);

    // The next notification's exact bytes, or nullopt when none came within
    // the timeout.
    [[nodiscard]] std::optional<std::string> WaitForNotification(std::chrono::milliseconds timeout);

    // The host endpoint the next request goes to.
    [[nodiscard]] std::string HostEndpoint() const;
    [[nodiscard]] const std::string& AppName() const noexcept { return m_appName; }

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

    AppClient(std::string appName, std::optional<std::string> pinnedHost, std::string host) noexcept;

    // Waits for one packet on the channel and hands it to accept, which says
    // whether it was the one wanted. Disconnects note that the host went away.
    template <typename Accept>
    bool WaitForPacket(HCHANNEL channel, std::chrono::steady_clock::time_point deadline, const Accept& accept);
    std::optional<std::int32_t> SendLocked(std::string_view url);
    std::optional<std::string> AwaitLocked(std::int32_t requestId, std::chrono::milliseconds timeout);
    // Looks the host up again when it is not pinned; true when it changed.
    bool RelocateHost();

    // Declared first so that it is destroyed last, after both channels.
    IpcLayer m_layer;
    const std::string m_appName;
    const std::optional<std::string> m_pinnedHost;
    mutable std::mutex m_hostMutex;
    std::string m_host;       // guarded by m_hostMutex
    bool m_hostLost = false;  // guarded by m_hostMutex
    std::mutex m_requestMutex;
    std::mutex m_notifyMutex;
    ScopedChannel m_requests;       // waited on under m_requestMutex
    ScopedChannel m_notifications;  // waited on under m_notifyMutex
};

}  // namespace vantuapp
