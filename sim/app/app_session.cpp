#include "sim/app/app_session.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "sim/app/host_locator.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/startup_problem.h"

namespace vantu::app {
namespace {

// How long a send keeps trying a host that refuses it, a few milliseconds
// apart: a host whose backlog a crowd of connecting processes keeps full is
// busy, not gone, and only this app waits on it.
constexpr auto kBusyHostPatience = std::chrono::milliseconds(2000);
constexpr auto kBusyHostRetryGap = std::chrono::milliseconds(2);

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

// Whether the endpoint is a live host as the host search tells one: its name
// is Vantu_ and the process id of the process that holds it.
bool IsLiveHost(std::string_view endpoint) {
    const vantu::ipc::LiveEndpoints live = vantu::ipc::FindLiveEndpoints(endpoint);
    for (const vantu::ipc::LiveEndpoint& found : live.endpoints) {
        if (found.name == endpoint) {
            return IsHostEndpoint(found);
        }
    }
    return false;
}

}  // namespace

void AppSession::ChannelDeleter::operator()(HCHANNEL channel) const noexcept {
    ChannelClose(channel);
    ChannelDestroy(channel);
}

AppSession::IpcLayer::~IpcLayer() {
    // Nothing is left to do when clean-up fails at exit.
    static_cast<void>(IPCTryCleanup());
}

AppSession::Opened AppSession::Open(std::string name, std::optional<std::string> host) {
    Opened opened;
    std::string target;
    if (host) {
        target = *host;
    } else {
        const HostSearch search = FindLiveHosts();
        if (!search.problem.empty() || search.liveHosts.size() != 1) {
            opened.result = search.problem.empty() ? VANTU_NO_HOST : VANTU_IPC_FAILED;
            opened.message = DescribeHostSearch(search);
            return opened;
        }
        target = search.liveHosts.front();
    }
    if (IPCIsActive()) {
        opened.result = VANTU_IPC_FAILED;
        opened.message = "this process already has an app open; the IPC layer is one per process";
        return opened;
    }
    if (!IPCStartup(name.c_str())) {
        opened.result = VANTU_IPC_FAILED;
        opened.message = "cannot start the IPC layer under the name " + name + ": " + vantu::ipc::LastStartupProblem();
        return opened;
    }
    std::unique_ptr<AppSession> session(new AppSession(std::move(name), std::move(host), std::move(target)));
    session->m_requests.reset(ChannelCreate(kRequestChannelType));
    session->m_notifications.reset(ChannelCreate(kNotifyChannelType));
    if (!session->m_requests || !session->m_notifications) {
        opened.result = VANTU_IPC_FAILED;
        opened.message = "cannot open the request and notification channels";
        return opened;
    }
    opened.session = std::move(session);
    return opened;
}

AppSession::AppSession(std::string name, std::optional<std::string> pinnedHost, std::string host) noexcept
    : m_name(std::move(name)), m_pinnedHost(std::move(pinnedHost)), m_host(std::move(host)) {}

AppSession::~AppSession() = default;

std::string AppSession::HostEndpoint() const {
    vantu::base::MutexLock lock(m_hostMutex);
    return m_host;
}

bool AppSession::RelocateHost() {
    if (m_pinnedHost) {
        return false;
    }
    const HostSearch search = FindLiveHosts();
    vantu::base::MutexLock lock(m_hostMutex);
    if (search.liveHosts.size() != 1 || search.liveHosts.front() == m_host) {
        return false;
    }
    m_host = search.liveHosts.front();
    m_hostLost = false;
    return true;
}

vantu_result AppSession::Send(std::string_view url, std::int32_t* requestId) {
    vantu::base::MutexLock requestLock(m_requestMutex);
    return SendLocked(url, requestId);
}

vantu_result AppSession::SendLocked(std::string_view url, std::int32_t* requestId) {
    if (url.size() > vantu::ipc::kMaxPayloadBytes) {
        return VANTU_NOT_TAKEN;
    }
    bool lost;
    {
        vantu::base::MutexLock lock(m_hostMutex);
        lost = m_hostLost;
    }
    if (lost) {
        RelocateHost();
    }
    // A failed send to a host that went away is retried once at the host that
    // is live now, if that is another one; one that is busy, for a while.
    const auto patientUntil = std::chrono::steady_clock::now() + kBusyHostPatience;
    bool looked = false;
    for (;;) {
        const std::string host = HostEndpoint();
        const std::int32_t id =
            ChannelSend(m_requests.get(), host.c_str(), url.data(), static_cast<std::uint32_t>(url.size()));
        if (id != 0) {
            *requestId = id;
            return VANTU_OK;
        }
        if (!looked) {
            looked = true;
            if (RelocateHost()) {
                continue;
            }
        }
        if (std::chrono::steady_clock::now() >= patientUntil) {
            return VANTU_NOT_TAKEN;
        }
        std::this_thread::sleep_for(kBusyHostRetryGap);
    }
}

template <typename Accept>
AppSession::Wait AppSession::WaitForPacket(HCHANNEL channel, std::chrono::steady_clock::time_point deadline,
                                           bool endWhenHostGoes, const Accept& accept) {
    for (;;) {
        const std::uint32_t waitMs = RemainingMs(deadline);
        const std::int32_t event = ChannelWaitForEvent(channel, waitMs);
        if (event == kChannelEventPacket) {
            if (SharePacket* packet = ChannelGetRecvPacket(channel)) {
                const bool accepted = accept(*packet);
                DestroySharePacket(packet);
                if (accepted) {
                    return Wait::kAccepted;
                }
            }
        } else if (event == kChannelEventDisconnect) {
            DisconnectInfo info;
            if (ChannelGetDisconnect(channel, &info)) {
                vantu::base::MutexLock lock(m_hostMutex);
                const std::int32_t refusal = IPCDisconnectRefusal(&info);
                if (!m_host.empty() && IPCDisconnectNames(&info, m_host.c_str()) && refusal != IPC_REFUSAL_MADE_ROOM) {
                    if (refusal == IPC_REFUSAL_NONE) {
                        m_hostLost = true;
                    }
                    if (endWhenHostGoes) {
                        return refusal == IPC_REFUSAL_CHANNEL_FULL    ? Wait::kRefusedFull
                               : refusal == IPC_REFUSAL_PROCESS_SHARE ? Wait::kRefusedShare
                                                                      : Wait::kHostGone;
                    }
                }
            }
        } else if (event == vantu::ipc::kChannelEventClosed || waitMs == 0 ||
                   std::chrono::steady_clock::now() >= deadline) {
            return Wait::kTimedOut;
        }
    }
}

vantu_result AppSession::Await(std::int32_t requestId, std::chrono::milliseconds timeout, std::string* reply) {
    vantu::base::MutexLock requestLock(m_requestMutex);
    return AwaitLocked(requestId, timeout, reply);
}

vantu_result AppSession::AwaitLocked(std::int32_t requestId, std::chrono::milliseconds timeout, std::string* reply) {
    // The host only changes under the request lock, so this is the endpoint
    // the request went to. A response from anyone else is not its reply,
    // whatever identifier it names.
    const std::string host = HostEndpoint();
    const Wait outcome = WaitForPacket(
        m_requests.get(), std::chrono::steady_clock::now() + timeout, true, [&](const SharePacket& packet) {
            if (!IPCPacketIsResponse(&packet) || IPCPacketRespondsTo(&packet) != requestId ||
                !vantu::ipc::SameEndpointName(packet.senderName, host)) {
                return false;
            }
            *reply = PayloadOf(packet);
            return true;
        });
    switch (outcome) {
        case Wait::kAccepted:
            return VANTU_OK;
        case Wait::kHostGone:
            return VANTU_HOST_GONE;
        case Wait::kRefusedFull:
            return VANTU_REFUSED_FULL;
        case Wait::kRefusedShare:
            return VANTU_REFUSED_SHARE;
        case Wait::kTimedOut:
            break;
    }
    return VANTU_TIMEOUT;
}

vantu_result AppSession::Request(std::string_view url, std::chrono::milliseconds timeout, std::string* reply) {
    // One lock over both halves, so that another thread's wait cannot take
    // this request's reply and drop it.
    vantu::base::MutexLock requestLock(m_requestMutex);
    std::int32_t id = 0;
    const vantu_result sent = SendLocked(url, &id);
    if (sent != VANTU_OK) {
        return sent;
    }
    return AwaitLocked(id, timeout, reply);
}

bool AppSession::FromBoundHost(std::string_view sender) const {
    if (m_pinnedHost && !m_pinnedHost->empty()) {
        return vantu::ipc::SameEndpointName(sender, *m_pinnedHost);
    }
    // An app that follows the host across restarts, or names none, is bound
    // to whichever process is a host; the library has checked already that
    // the sender holds the name it sent under.
    if (const std::string host = HostEndpoint(); !host.empty() && vantu::ipc::SameEndpointName(sender, host)) {
        return true;
    }
    return IsLiveHost(sender);
}

void AppSession::NoteDroppedNotification(std::string_view sender) {
    vantu::base::MutexLock lock(m_droppedMutex);
    ++m_dropped.count;
    m_dropped.lastSender.assign(sender);
}

AppSession::DroppedNotifications AppSession::Dropped() const {
    vantu::base::MutexLock lock(m_droppedMutex);
    return m_dropped;
}

vantu_result AppSession::Notification(std::chrono::milliseconds timeout, std::string* message) {
    vantu::base::MutexLock notifyLock(m_notifyMutex);
    const Wait outcome = WaitForPacket(m_notifications.get(), std::chrono::steady_clock::now() + timeout, false,
                                       [&](const SharePacket& packet) {
                                           if (IPCPacketIsResponse(&packet)) {
                                               return false;
                                           }
                                           const std::string_view sender(
                                               packet.senderName, strnlen(packet.senderName, kSenderNameCapacity));
                                           if (!FromBoundHost(sender)) {
                                               NoteDroppedNotification(sender);
                                               return false;
                                           }
                                           *message = PayloadOf(packet);
                                           return true;
                                       });
    return outcome == Wait::kAccepted ? VANTU_OK : VANTU_TIMEOUT;
}

}  // namespace vantu::app
