/*
 * Connects an app to a host over two channels, one for requests with their replies and one for
 * notifications, and moves to another live host when the first is lost. Connect settles the host
 * name, starts the IPC layer and opens the channels, in that order. A request passes through
 * SendLocked, which picks the host, and AwaitLocked, which filters packets in WaitForPacket until
 * the matching reply arrives. A disconnect seen during a wait only sets m_hostLost; the next send
 * acts on it. Where two locks are held, m_hostMutex is taken last.
 */
#include "sim/app/app_client.h"

#include <utility>

#include "sim/app/host_locator.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/startup_problem.h"

namespace vantuapp {
namespace {

// A deadline already past gives 0, because a negative count cast to unsigned would become a very
// long wait. Parts of a millisecond are cut off, so 0.6 ms left gives 0 too.
std::uint32_t RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
}

std::string PayloadOf(const SharePacket& packet) {
    if (packet.payload == nullptr || packet.payloadLength == 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
}

}  // namespace

void AppClient::ChannelDeleter::operator()(HCHANNEL channel) const noexcept {
    ChannelClose(channel);
    ChannelDestroy(channel);
}

AppClient::IpcLayer::~IpcLayer() {
    // Nothing is left to do when clean-up fails at exit.
    static_cast<void>(IPCTryCleanup());
}

std::unique_ptr<AppClient> AppClient::Connect(const AppClientOptions& options, ConnectError* kind,
                                              std::string* error) {
    std::string host;
    // A given endpoint is taken without a search, so a name that no process holds shows up only
    // when a send fails.
    if (options.hostEndpoint) {
        host = *options.hostEndpoint;
    } else {
        const HostSearch search = FindLiveHosts();
        // Two live hosts are refused like none, since nothing here says which one to pick; a
        // search that itself failed counts as kIpcFailed instead of kNoHost.
        if (!search.problem.empty() || search.liveHosts.size() != 1) {
            *kind = search.problem.empty() ? ConnectError::kNoHost : ConnectError::kIpcFailed;
            *error = DescribeHostSearch(search);
            return nullptr;
        }
        host = search.liveHosts.front();
    }
    if (!IPCStartup(options.appName.c_str())) {
        *kind = ConnectError::kIpcFailed;
        *error = "cannot start the IPC layer under the name " + options.appName + ": " +
                 vantuipc::LastStartupProblem();
        return nullptr;
    }
    // Made only after IPCStartup succeeded: from here m_layer cleans up the IPC layer on each way
    // out, including the return below when a channel does not open.
    std::unique_ptr<AppClient> client(new AppClient(options.appName, options.hostEndpoint, host));
    client->m_requests.reset(ChannelCreate(kRequestChannelType));
    client->m_notifications.reset(ChannelCreate(kNotifyChannelType));
    if (!client->m_requests || !client->m_notifications) {
        *kind = ConnectError::kIpcFailed;
        *error = "cannot open the request and notification channels";
        return nullptr;
    }
    *kind = ConnectError::kNone;
    return client;
}

AppClient::AppClient(std::string appName, std::optional<std::string> pinnedHost, std::string host) noexcept
    : m_appName(std::move(appName)), m_pinnedHost(std::move(pinnedHost)), m_host(std::move(host)) {}

AppClient::~AppClient() = default;

std::string AppClient::HostEndpoint() const {
    std::lock_guard<std::mutex> lock(m_hostMutex);
    return m_host;
}

bool AppClient::RelocateHost() {
    if (m_pinnedHost) {
        return false;
    }
    // The search runs before the lock is taken, so HostEndpoint callers do not wait for it.
    // Finding the same name again counts as no change and leaves m_hostLost as it was, so after a
    // loss the next send searches once more.
    const HostSearch search = FindLiveHosts();
    std::lock_guard<std::mutex> lock(m_hostMutex);
    if (search.liveHosts.size() != 1 || search.liveHosts.front() == m_host) {
        return false;
    }
    m_host = search.liveHosts.front();
    m_hostLost = false;
    return true;
}

std::optional<std::int32_t> AppClient::SendRequest(std::string_view url) {
    std::lock_guard<std::mutex> requestLock(m_requestMutex);
    return SendLocked(url);
}

std::optional<std::int32_t> AppClient::SendLocked(std::string_view url) {
    bool lost;
    {
        // Copied out in a scope of its own, because RelocateHost takes m_hostMutex itself and one
        // thread must not lock a std::mutex twice.
        std::lock_guard<std::mutex> lock(m_hostMutex);
        lost = m_hostLost;
    }
    if (lost) {
        RelocateHost();
    }
    // A failed send to a host that went away is retried once at the host that
    // is live now, if that is another one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Read afresh each time, as RelocateHost may just have stored another name: a send to
        // Vantu_10 fails, Vantu_20 is the one live host, and the second attempt goes there.
        const std::string host = HostEndpoint();
        const std::int32_t id =
            ChannelSend(m_requests.get(), host.c_str(), url.data(), static_cast<std::uint32_t>(url.size()));
        if (id != 0) {
            return id;
        }
        if (!RelocateHost()) {
            break;
        }
    }
    return std::nullopt;
}

template <typename Accept>
bool AppClient::WaitForPacket(HCHANNEL channel, std::chrono::steady_clock::time_point deadline,
                              const Accept& accept) {
    for (;;) {
        // Counted anew on each round, so unwanted packets and disconnects use up the caller's time
        // instead of extending it.
        const std::uint32_t waitMs = RemainingMs(deadline);
        const std::int32_t event = ChannelWaitForEvent(channel, waitMs);
        if (event == kChannelEventPacket) {
            if (SharePacket* packet = ChannelGetRecvPacket(channel)) {
                const bool accepted = accept(*packet);
                // The packet ends here, so accept must copy out what it wants to keep.
                DestroySharePacket(packet);
                if (accepted) {
                    return true;
                }
            }
        } else if (event == kChannelEventDisconnect) {
            DisconnectInfo info;
            // The record says nothing we use; fetching it only clears it.
            static_cast<void>(ChannelGetDisconnect(channel, &info));
            std::lock_guard<std::mutex> lock(m_hostMutex);
            m_hostLost = true;
        } else if (event == vantuipc::kChannelEventClosed || waitMs == 0 ||
                   std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

std::optional<std::string> AppClient::AwaitReply(std::int32_t requestId, std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> requestLock(m_requestMutex);
    return AwaitLocked(requestId, timeout);
}

std::optional<std::string> AppClient::AwaitLocked(std::int32_t requestId, std::chrono::milliseconds timeout) {
    // Stays nullopt unless the wanted packet came, which keeps an empty reply apart from no reply.
    std::optional<std::string> reply;
    // The deadline starts here, with m_requestMutex already held, so time spent queued behind
    // other requests does not count towards the timeout.
    WaitForPacket(m_requests.get(), std::chrono::steady_clock::now() + timeout, [&](const SharePacket& packet) {
        if (!IPCPacketIsResponse(&packet) || IPCPacketRespondsTo(&packet) != requestId) {
            return false;
        }
        reply = PayloadOf(packet);
        return true;
    });
    return reply;
}

std::optional<std::string> AppClient::Request(std::string_view url, std::chrono::milliseconds timeout) {
    // One lock over both halves, so that another thread's wait cannot take
    // this request's reply and drop it.
    std::lock_guard<std::mutex> requestLock(m_requestMutex);
    const std::optional<std::int32_t> id = SendLocked(url);
    if (!id) {
        return std::nullopt;
    }
    return AwaitLocked(*id, timeout);
}

std::optional<std::string> AppClient::WaitForNotification(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> notifyLock(m_notifyMutex);
    std::optional<std::string> message;
    WaitForPacket(m_notifications.get(), std::chrono::steady_clock::now() + timeout,
                  [&](const SharePacket& packet) {
                      if (IPCPacketIsResponse(&packet)) {
                          return false;
                      }
                      message = PayloadOf(packet);
                      return true;
                  });
    return message;
}

}  // namespace vantuapp
