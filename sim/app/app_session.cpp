#include "sim/app/app_session.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim/app/host_locator.h"
#include "sim/explain/request_explainer.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/startup_problem.h"

namespace vantu::app {
namespace {

using Clock = std::chrono::steady_clock;
using vantu::base::MutexLock;

// How long a send keeps trying a host that refuses it, a few milliseconds
// apart: a host whose backlog a crowd of connecting processes keeps full is
// busy, not gone, and only this app waits on it.
constexpr auto kBusyHostPatience = std::chrono::milliseconds(2000);
constexpr auto kBusyHostRetryGap = std::chrono::milliseconds(2);
// A pump's wait on its channel; closing the channel ends it at once.
constexpr std::uint32_t kPumpWaitMs = 1000;
// The IPC layer hands on responses only to the newest requests a channel
// sent, so an older request's reply can never come and is not kept waiting.
constexpr std::size_t kMaxPendingRequests = vantu::ipc::kMaxAwaitedResponses;
// The notifications no one has taken yet, by their bytes and a share for
// keeping each; past these the pump leaves the rest in the channel, whose own
// bounds then hold the host back, as they hold back a peer that does not read.
constexpr std::size_t kMaxQueuedNotificationBytes = vantu::ipc::kMaxReceiveBytesPerPeer;
constexpr std::size_t kNotificationKeepingBytes = 256;

std::string PayloadOf(const SharePacket& packet) {
    if (packet.payload == nullptr || packet.payloadLength == 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
}

std::string_view SenderOf(const SharePacket& packet) {
    return std::string_view(packet.senderName, strnlen(packet.senderName, kSenderNameCapacity));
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

// Why the named host cannot be used, or nothing when a live endpoint holds
// the name.
std::optional<Failure> NotLive(const std::string& host, const char* namedBy) {
    const vantu::ipc::LiveEndpoints live = vantu::ipc::FindLiveEndpoints(host);
    if (!live.problem.empty()) {
        return Failure{VANTU_IPC_FAILED, live.problem};
    }
    for (const vantu::ipc::LiveEndpoint& found : live.endpoints) {
        if (vantu::ipc::SameEndpointName(found.name, host)) {
            return std::nullopt;
        }
    }
    return Failure{VANTU_HOST_NOT_RUNNING, "the host " + host + std::string(namedBy) +
                                               " is not running: no live endpoint holds that name in " +
                                               live.directory + " (vantu-app list shows the live ones)"};
}

std::string Milliseconds(const Deadline& deadline, Clock::time_point since) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - since).count()) + " ms";
}

// Waits on the condition until done() holds or the deadline passes; true
// when done() holds.
template <typename Done>
bool WaitFor(std::condition_variable& condition, MutexLock& lock, const Deadline& deadline, const Done& done) {
    if (!deadline) {
        condition.wait(lock.lock(), done);
        return true;
    }
    return condition.wait_until(lock.lock(), *deadline, done);
}

Failure Closed() { return {VANTU_CLOSED, "the app was shut down"}; }

}  // namespace

void AppSession::ChannelDeleter::operator()(HCHANNEL channel) const noexcept { ChannelDestroy(channel); }

AppSession::IpcLayer::~IpcLayer() {
    // Nothing is left to do when clean-up fails at exit.
    static_cast<void>(IPCTryCleanup());
}

Outcome<std::unique_ptr<AppSession>> AppSession::Open(std::string name, std::optional<std::string> host) {
    const char* namedBy = "";
    if (!host) {
        if (const char* fromEnvironment = std::getenv("VANTU_HOST");
            fromEnvironment != nullptr && *fromEnvironment != '\0') {
            host = fromEnvironment;
            namedBy = " (named by VANTU_HOST)";
        }
    }
    std::string target;
    if (host) {
        target = *host;
    } else {
        const HostSearch search = FindLiveHosts();
        if (!search.problem.empty() || search.liveHosts.size() != 1) {
            return Failure{search.problem.empty() ? VANTU_NO_HOST : VANTU_IPC_FAILED, DescribeHostSearch(search)};
        }
        target = search.liveHosts.front();
    }
    if (IPCIsActive()) {
        return Failure{VANTU_IPC_FAILED, "this process already has an app open; the IPC layer is one per process"};
    }
    if (!IPCStartup(name.c_str())) {
        return Failure{VANTU_IPC_FAILED,
                       "cannot start the IPC layer under the name " + name + ": " + vantu::ipc::LastStartupProblem()};
    }
    std::unique_ptr<AppSession> session(new AppSession(std::move(name), std::move(host), target));
    // Checked once the app's own name stands, so that a fault of the name or
    // the folder is told first.
    if (session->m_pinnedHost && !target.empty()) {
        if (std::optional<Failure> failure = NotLive(target, namedBy)) {
            return std::move(*failure);
        }
    }
    session->m_requests.reset(ChannelCreate(kRequestChannelType));
    session->m_notificationChannel.reset(ChannelCreate(kNotifyChannelType));
    if (!session->m_requests || !session->m_notificationChannel) {
        return Failure{VANTU_IPC_FAILED, "cannot open the request and notification channels"};
    }
    session->m_requestPump = std::thread([raw = session.get()] { raw->RunRequestPump(); });
    session->m_notificationPump = std::thread([raw = session.get()] { raw->RunNotificationPump(); });
    return session;
}

AppSession::AppSession(std::string name, std::optional<std::string> pinnedHost, std::string host)
    : m_name(std::move(name)), m_pinnedHost(std::move(pinnedHost)), m_host(std::move(host)) {}

AppSession::~AppSession() {
    Shutdown();
    for (std::thread* pump : {&m_requestPump, &m_notificationPump}) {
        if (pump->joinable()) {
            pump->join();
        }
    }
}

void AppSession::Shutdown() {
    {
        MutexLock lock(m_mutex);
        if (m_closed) {
            return;
        }
        m_closed = true;
        for (auto& [id, pending] : m_pending) {
            if (pending.waiter) {
                pending.waiter->notify_one();
            }
        }
        m_notificationCame.notify_all();
        m_notificationRoom.notify_all();
        // An event loop learns of it as it learns of anything ready.
        UpdateReadySignal();
    }
    // Wakes both pumps at once; a wait on a closed channel returns.
    for (HCHANNEL channel : {m_requests.get(), m_notificationChannel.get()}) {
        if (channel != nullptr) {
            ChannelClose(channel);
        }
    }
}

std::string AppSession::HostEndpoint() const {
    MutexLock lock(m_hostMutex);
    return m_host;
}

bool AppSession::RelocateHost() {
    if (m_pinnedHost) {
        return false;
    }
    const HostSearch search = FindLiveHosts();
    MutexLock lock(m_hostMutex);
    if (search.liveHosts.size() != 1 || search.liveHosts.front() == m_host) {
        return false;
    }
    m_host = search.liveHosts.front();
    m_hostLost = false;
    return true;
}

std::string AppSession::SendTarget() {
    bool lost;
    {
        MutexLock lock(m_hostMutex);
        lost = m_hostLost;
    }
    if (lost) {
        RelocateHost();
    }
    return HostEndpoint();
}

std::int32_t AppSession::SendToHost(std::string_view url, std::string* host) {
    const auto patientUntil = Clock::now() + kBusyHostPatience;
    bool looked = false;
    for (;;) {
        const std::int32_t id =
            ChannelSend(m_requests.get(), host->c_str(), url.data(), static_cast<std::uint32_t>(url.size()));
        if (id != 0) {
            return id;
        }
        if (!looked) {
            looked = true;
            if (RelocateHost()) {
                *host = HostEndpoint();
                continue;
            }
            // A host that is not there is not busy either.
            if (NotLive(*host, "")) {
                return 0;
            }
        }
        {
            MutexLock lock(m_mutex);
            if (m_closed) {
                return 0;
            }
        }
        if (Clock::now() >= patientUntil) {
            return 0;
        }
        std::this_thread::sleep_for(kBusyHostRetryGap);
    }
}

Failure AppSession::NotTaken(const std::string& host) const {
    if (std::optional<Failure> notLive = NotLive(host, "")) {
        return std::move(*notLive);
    }
    return {VANTU_NOT_TAKEN, "the host " + host + " did not take the request within " +
                                 std::to_string(kBusyHostPatience.count()) +
                                 " ms: its backlog stayed full, or it cut this app off for not reading"};
}

Outcome<std::int32_t> AppSession::Send(std::string_view url) {
    if (url.size() > vantu::ipc::kMaxPayloadBytes) {
        return Failure{VANTU_TOO_LARGE, "the request is " + std::to_string(url.size()) + " bytes, more than the " +
                                            std::to_string(vantu::ipc::kMaxPayloadBytes) + " the host takes"};
    }
    std::optional<Failure> knownEnd;
    if (m_checked.load()) {
        const vantu::explain::Explanation explanation = vantu::explain::ExplainRequest(url, m_name);
        if (explanation.outcome != vantu::explain::Explanation::Outcome::kReply) {
            Failure noAnswer{VANTU_NO_ANSWER, "no reply will come: " + explanation.reason};
            if (explanation.outcome == vantu::explain::Explanation::Outcome::kIgnored) {
                return noAnswer;
            }
            knownEnd = std::move(noAnswer);
        }
    }
    std::string host = SendTarget();
    if (host.empty()) {
        return Failure{VANTU_NO_HOST_BOUND,
                       "the app was opened with no host (\"\"), to listen only; open it with NULL to find the host "
                       "(or VANTU_HOST), or with the host's endpoint"};
    }
    {
        MutexLock lock(m_mutex);
        if (m_closed) {
            return Closed();
        }
        ++m_sendsUnderway;
    }
    const std::int32_t id = SendToHost(url, &host);
    bool closed;
    {
        MutexLock lock(m_mutex);
        --m_sendsUnderway;
        closed = m_closed;
        if (id != 0 && !closed) {
            Register(id, host, std::move(knownEnd));
        }
        // A response to a send no longer underway has nobody to claim it.
        if (m_sendsUnderway == 0) {
            m_early.clear();
        }
    }
    if (closed) {
        return Closed();
    }
    if (id == 0) {
        return NotTaken(host);
    }
    return id;
}

void AppSession::Register(std::int32_t requestId, std::string host, std::optional<Failure> knownEnd) {
    if (const auto reused = m_pending.find(requestId); reused != m_pending.end() && !reused->second.waiter) {
        // The identifiers wrapped around onto a request still kept; the
        // older one can no longer be told apart, so it goes.
        Forget(reused);
    }
    if (m_pending.size() >= kMaxPendingRequests) {
        for (const std::int32_t oldest : m_sentOrder) {
            if (auto it = m_pending.find(oldest); !it->second.waiter) {
                Forget(it);
                break;
            }
        }
    }
    Pending& pending = m_pending[requestId];
    pending.host = std::move(host);
    pending.sentAt = m_sentOrder.insert(m_sentOrder.end(), requestId);
    // A request just sent has no waiter yet, so End wakes nobody here.
    if (knownEnd) {
        static_cast<void>(
            End(requestId, pending, ReadyItem{false, requestId, knownEnd->code, std::move(knownEnd->message)}));
        return;
    }
    for (auto early = m_early.begin(); early != m_early.end(); ++early) {
        if (early->requestId == requestId) {
            if (vantu::ipc::SameEndpointName(early->sender, pending.host)) {
                static_cast<void>(
                    End(requestId, pending, ReadyItem{false, requestId, VANTU_OK, std::move(early->bytes)}));
            }
            m_early.erase(early);
            break;
        }
    }
}

std::shared_ptr<std::condition_variable> AppSession::End(std::int32_t requestId, Pending& pending,
                                                         ReadyItem outcome) {
    pending.outcome = std::move(outcome);
    if (pending.waiter) {
        return pending.waiter;
    }
    pending.readyAt = m_readyOrder.insert(m_readyOrder.end(), requestId);
    UpdateReadySignal();
    return nullptr;
}

void AppSession::Forget(std::unordered_map<std::int32_t, Pending>::iterator pending) {
    m_sentOrder.erase(pending->second.sentAt);
    if (pending->second.readyAt) {
        m_readyOrder.erase(*pending->second.readyAt);
    }
    m_pending.erase(pending);
    UpdateReadySignal();
}

void AppSession::UpdateReadySignal() {
    const bool ready = m_closed || !m_readyOrder.empty() || !m_notifications.empty();
    if (ready != m_readyRaised) {
        if (ready) {
            m_ready.Raise();
        } else {
            m_ready.Lower();
        }
        m_readyRaised = ready;
    }
}

Outcome<std::string> AppSession::Taken(ReadyItem item) {
    if (item.result != VANTU_OK) {
        return Failure{item.result, std::move(item.bytes)};
    }
    return std::move(item.bytes);
}

Outcome<std::string> AppSession::Await(std::int32_t requestId, const Deadline& deadline) {
    const Clock::time_point since = Clock::now();
    MutexLock lock(m_mutex);
    if (m_closed) {
        return Closed();
    }
    const auto it = m_pending.find(requestId);
    if (it == m_pending.end()) {
        return Failure{VANTU_INVALID_ARGUMENT, "no request " + std::to_string(requestId) +
                                                   " is pending on this app: it was never sent, its outcome was "
                                                   "taken, it was cancelled, or it was forgotten as one of more than " +
                                                   std::to_string(kMaxPendingRequests) + " pending"};
    }
    Pending& pending = it->second;
    if (pending.waiter) {
        return Failure{VANTU_INVALID_ARGUMENT,
                       "another thread already waits for request " + std::to_string(requestId)};
    }
    if (pending.readyAt) {
        m_readyOrder.erase(*pending.readyAt);
        pending.readyAt.reset();
        UpdateReadySignal();
    }
    const auto waiter = std::make_shared<std::condition_variable>();
    pending.waiter = waiter;
    WaitFor(*waiter, lock, deadline,
            [&]() VANTU_REQUIRES(m_mutex) { return pending.outcome.has_value() || m_closed; });
    pending.waiter.reset();
    if (pending.outcome) {
        ReadyItem outcome = std::move(*pending.outcome);
        Forget(it);
        return Taken(std::move(outcome));
    }
    if (m_closed) {
        Forget(it);
        return Closed();
    }
    return Failure{VANTU_TIMEOUT, "no reply to request " + std::to_string(requestId) + " within " +
                                      Milliseconds(deadline, since) + "; it stays pending until cancelled"};
}

Outcome<std::string> AppSession::Request(std::string_view url, const Deadline& deadline) {
    const Clock::time_point since = Clock::now();
    const Outcome<std::int32_t> sent = Send(url);
    if (!sent) {
        return sent.error();
    }
    Outcome<std::string> reply = Await(*sent, deadline);
    if (!reply && reply.error().code == VANTU_TIMEOUT) {
        static_cast<void>(Cancel(*sent));  // nobody can name it any more
        return Failure{VANTU_TIMEOUT, "no reply within " + Milliseconds(deadline, since) +
                                          " (vantu-app explain URL tells whether one will come)"};
    }
    return reply;
}

std::optional<Failure> AppSession::Cancel(std::int32_t requestId) {
    MutexLock lock(m_mutex);
    if (m_closed) {
        return Closed();
    }
    const auto it = m_pending.find(requestId);
    if (it == m_pending.end()) {
        return Failure{VANTU_INVALID_ARGUMENT, "no request " + std::to_string(requestId) + " is pending on this app"};
    }
    if (it->second.waiter) {
        // The waiter forgets it as it leaves.
        it->second.outcome = ReadyItem{false, requestId, VANTU_CANCELLED,
                                       "request " + std::to_string(requestId) + " was cancelled"};
        it->second.waiter->notify_one();
    } else {
        Forget(it);
    }
    return std::nullopt;
}

Outcome<std::string> AppSession::Notification(const Deadline& deadline) {
    const Clock::time_point since = Clock::now();
    MutexLock lock(m_mutex);
    WaitFor(m_notificationCame, lock, deadline,
            [&]() VANTU_REQUIRES(m_mutex) { return !m_notifications.empty() || m_closed; });
    if (m_closed) {
        return Closed();
    }
    if (m_notifications.empty()) {
        return Failure{VANTU_TIMEOUT, "no notification within " + Milliseconds(deadline, since)};
    }
    std::string message = TakeNotification();
    UpdateReadySignal();
    return message;
}

std::string AppSession::TakeNotification() {
    std::string message = std::move(m_notifications.front());
    m_notifications.pop_front();
    m_notificationBytes -= message.size() + kNotificationKeepingBytes;
    m_notificationRoom.notify_one();
    return message;
}

Outcome<ReadyItem> AppSession::TakeReady() {
    MutexLock lock(m_mutex);
    if (m_closed) {
        return Closed();
    }
    if (!m_readyOrder.empty()) {
        const auto it = m_pending.find(m_readyOrder.front());
        ReadyItem item = std::move(*it->second.outcome);
        Forget(it);
        return item;
    }
    if (!m_notifications.empty()) {
        ReadyItem item{true, 0, VANTU_OK, TakeNotification()};
        UpdateReadySignal();
        return item;
    }
    return Failure{VANTU_TIMEOUT, "nothing is ready"};
}

void AppSession::RunRequestPump() {
    for (;;) {
        const std::int32_t event = ChannelWaitForEvent(m_requests.get(), kPumpWaitMs);
        if (event == kChannelEventPacket) {
            // Every packet there is, not only the one this event counts, so
            // that replies that came together are handed on together; the
            // later events then find none, which costs a fetch each.
            while (SharePacket* packet = ChannelGetRecvPacket(m_requests.get())) {
                OnResponse(*packet);
                DestroySharePacket(packet);
            }
        } else if (event == kChannelEventDisconnect) {
            DisconnectInfo info;
            if (ChannelGetDisconnect(m_requests.get(), &info)) {
                OnDisconnect(info);
            }
        } else if (event != vantu::ipc::kChannelEventTimeout) {
            return;  // closed by Shutdown
        }
    }
}

void AppSession::OnResponse(const SharePacket& packet) {
    if (!IPCPacketIsResponse(&packet)) {
        return;  // only replies belong on this channel
    }
    const std::int32_t requestId = IPCPacketRespondsTo(&packet);
    // Copied before the lock is taken, so that no waiter waits for the copy.
    std::string payload = PayloadOf(packet);
    std::shared_ptr<std::condition_variable> waiter;
    {
        MutexLock lock(m_mutex);
        const auto it = m_pending.find(requestId);
        if (it == m_pending.end()) {
            if (m_sendsUnderway > 0 && m_early.size() < kMaxPendingRequests) {
                m_early.push_back(EarlyResponse{requestId, std::string(SenderOf(packet)), std::move(payload)});
            }
            return;
        }
        // Only the endpoint the request went to answers it.
        if (it->second.outcome || !vantu::ipc::SameEndpointName(SenderOf(packet), it->second.host)) {
            return;
        }
        waiter = End(requestId, it->second, ReadyItem{false, requestId, VANTU_OK, std::move(payload)});
    }
    // Woken with the lock free, the waiter does not wait for it at once.
    if (waiter) {
        waiter->notify_one();
    }
}

void AppSession::OnDisconnect(const DisconnectInfo& info) {
    const std::int32_t refusal = IPCDisconnectRefusal(&info);
    // A connection the host ended to make room for another app is no
    // disconnect of the host: its reply comes by a new one.
    if (refusal == IPC_REFUSAL_MADE_ROOM) {
        return;
    }
    if (refusal == IPC_REFUSAL_NONE) {
        MutexLock lock(m_hostMutex);
        if (!m_host.empty() && IPCDisconnectNames(&info, m_host.c_str())) {
            m_hostLost = true;
        }
    }
    MutexLock lock(m_mutex);
    for (auto& [id, pending] : m_pending) {
        if (pending.outcome || !IPCDisconnectNames(&info, pending.host.c_str())) {
            continue;
        }
        const std::string lost = "request " + std::to_string(id) + " to " + pending.host;
        const std::shared_ptr<std::condition_variable> waiter = End(id, pending,
            refusal == IPC_REFUSAL_CHANNEL_FULL
                ? ReadyItem{false, id, VANTU_REFUSED_FULL,
                            "the host refused this app's connection, and " + lost +
                                " with it: every place on its channel is taken, and no app holds more than its share"}
            : refusal == IPC_REFUSAL_PROCESS_SHARE
                ? ReadyItem{false, id, VANTU_REFUSED_SHARE,
                            "the host refused this app's connection, and " + lost +
                                " with it: this process already holds as many connections to it as one process may"}
                : ReadyItem{false, id, VANTU_HOST_GONE, "the host went away before it answered " + lost});
        // Rare enough to wake each with the lock still held.
        if (waiter) {
            waiter->notify_one();
        }
    }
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

void AppSession::RunNotificationPump() {
    for (;;) {
        const std::int32_t event = ChannelWaitForEvent(m_notificationChannel.get(), kPumpWaitMs);
        if (event == kChannelEventDisconnect) {
            DisconnectInfo info;
            static_cast<void>(ChannelGetDisconnect(m_notificationChannel.get(), &info));  // nothing waits on it here
        } else if (event == kChannelEventPacket) {
            {
                MutexLock lock(m_mutex);
                m_notificationRoom.wait(lock.lock(), [&]() VANTU_REQUIRES(m_mutex) {
                    return m_notificationBytes < kMaxQueuedNotificationBytes || m_closed;
                });
                if (m_closed) {
                    return;
                }
            }
            if (SharePacket* packet = ChannelGetRecvPacket(m_notificationChannel.get())) {
                OnNotification(*packet);
                DestroySharePacket(packet);
            }
        } else if (event != vantu::ipc::kChannelEventTimeout) {
            return;  // closed by Shutdown
        }
    }
}

void AppSession::OnNotification(const SharePacket& packet) {
    if (IPCPacketIsResponse(&packet)) {
        return;
    }
    const std::string_view sender = SenderOf(packet);
    const bool fromHost = FromBoundHost(sender);
    MutexLock lock(m_mutex);
    if (!fromHost) {
        ++m_dropped.count;
        m_dropped.lastSender.assign(sender);
        return;
    }
    m_notifications.push_back(PayloadOf(packet));
    m_notificationBytes += m_notifications.back().size() + kNotificationKeepingBytes;
    m_notificationCame.notify_one();
    UpdateReadySignal();
}

AppSession::DroppedNotifications AppSession::Dropped() const {
    MutexLock lock(m_mutex);
    return m_dropped;
}

}  // namespace vantu::app
