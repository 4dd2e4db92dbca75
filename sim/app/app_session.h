// The engine behind the C interface in vantu/app.h: the process's IPC layer
// under the app's name, the request channel (1) with its replies and the
// notification channel (33). Nothing outside the app library sees this class;
// apps reach it through the C functions only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/ipc.h"
#include "sim/app/ready_signal.h"
#include "sim/app/vantu/app.h"
#include "sim/base/error.h"
#include "sim/base/thread_annotations.h"

namespace vantu::app {

// A failed call: its result and the one line that says why, and the fix
// where there is one.
using Failure = vantu::base::Error<vantu_result>;
template <typename Value>
using Outcome = vantu::base::Result<Value, vantu_result>;

// When a wait gives up; none for a wait without end.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Something vantu_app_take_ready hands over: a notification, or what became
// of a request no thread waited for (its reply, or the failure that ended it).
struct ReadyItem {
    bool notification = false;
    std::int32_t requestId = 0;
    vantu_result result = VANTU_OK;
    // The reply's or notification's bytes; the failure's message otherwise.
    std::string bytes;
};

// Threading: any thread may call any member at any time, from open to
// destruction; the C layer keeps a count of the calls inside, so that the
// destructor runs only once every other call has left. Two threads of the
// session's own fetch what the channels receive: one hands each reply to the
// thread that waits for it, or keeps it ready, and one queues the
// notifications. No lock is held across a wait on a channel or a send; the
// state lock is held only while the state changes, and waits on it go through
// condition variables.
class AppSession {
public:
    // host: nullopt finds the host (VANTU_HOST when set, else the one live
    // host, found again after it went away); "" names none; anything else is
    // used as given, and must be live.
    [[nodiscard]] static Outcome<std::unique_ptr<AppSession>> Open(std::string name, std::optional<std::string> host);

    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;
    // Shuts down, then joins the session's threads and ends the IPC layer.
    ~AppSession();

    [[nodiscard]] const std::string& name() const noexcept { return m_name; }
    [[nodiscard]] std::string HostEndpoint() const;
    [[nodiscard]] std::intptr_t ReadyHandle() const noexcept { return m_ready.handle(); }

    // Whether a request the plug-in is known to leave unanswered fails at
    // once (the default) or is sent as it is.
    void SetChecked(bool checked) noexcept { m_checked.store(checked); }

    // Sends the URL and gives its request identifier. A request the plug-in
    // acts on without ever answering is sent, and its end (VANTU_NO_ANSWER)
    // is ready at once; one it ignores is not sent at all.
    [[nodiscard]] Outcome<std::int32_t> Send(std::string_view url);
    // Waits for the outcome of a pending request: its reply's bytes, or why
    // none will come. A wait that times out leaves the request pending.
    [[nodiscard]] Outcome<std::string> Await(std::int32_t requestId, const Deadline& deadline);
    // Send and Await; the request is forgotten when its wait times out.
    [[nodiscard]] Outcome<std::string> Request(std::string_view url, const Deadline& deadline);
    // Forgets a pending request: a thread waiting for it gets
    // VANTU_CANCELLED, and its reply is dropped.
    [[nodiscard]] std::optional<Failure> Cancel(std::int32_t requestId);
    // Waits for the next notification from the host the app is bound to:
    // the host named at open, or without one any live host. Others are
    // dropped and counted.
    [[nodiscard]] Outcome<std::string> Notification(const Deadline& deadline);
    // Takes one ready item without waiting; VANTU_TIMEOUT when none is.
    [[nodiscard]] Outcome<ReadyItem> TakeReady();
    // Wakes every waiter with VANTU_CLOSED, and every later call gets it.
    void Shutdown();

    struct DroppedNotifications {
        std::uint64_t count = 0;
        std::string lastSender;  // empty while count is 0
    };
    [[nodiscard]] DroppedNotifications Dropped() const;

private:
    struct ChannelDeleter {
        void operator()(HCHANNEL channel) const noexcept;
    };
    using OwnedChannelHandle = std::unique_ptr<VantuChannel, ChannelDeleter>;

    // Cleans the process's IPC layer up once the channels are gone.
    struct IpcLayer {
        IpcLayer() = default;
        IpcLayer(const IpcLayer&) = delete;
        IpcLayer& operator=(const IpcLayer&) = delete;
        ~IpcLayer();
    };

    // A request sent and not yet taken: where it went, who waits for it, and
    // what became of it once that is known.
    struct Pending {
        std::string host;
        std::list<std::int32_t>::iterator sentAt;
        // Where it stands among the outcomes no thread waits for.
        std::optional<std::list<std::int32_t>::iterator> readyAt;
        // The waiting thread's, while one waits; shared, so that the pump may
        // wake it after letting go of the lock, when the entry may be gone.
        std::shared_ptr<std::condition_variable> waiter;
        std::optional<ReadyItem> outcome;
    };

    // A response that came while its send had not yet given its identifier.
    struct EarlyResponse {
        std::int32_t requestId;
        std::string sender;
        std::string bytes;
    };

    AppSession(std::string name, std::optional<std::string> pinnedHost, std::string host);

    // The host a send goes to now, found again first if it went away.
    [[nodiscard]] std::string SendTarget();
    // Looks the host up again when it is not pinned; true when it changed.
    bool RelocateHost();
    // ChannelSend to the host, once more at a new host if this one went
    // away, and for a while at a busy one; 0 when none took it.
    [[nodiscard]] std::int32_t SendToHost(std::string_view url, std::string* host);
    [[nodiscard]] Failure NotTaken(const std::string& host) const;
    // Records the request; a known end makes its outcome at once.
    void Register(std::int32_t requestId, std::string host, std::optional<Failure> knownEnd) VANTU_REQUIRES(m_mutex);

    void RunRequestPump();
    void RunNotificationPump();
    void OnResponse(const SharePacket& packet);
    void OnDisconnect(const DisconnectInfo& info);
    void OnNotification(const SharePacket& packet);
    [[nodiscard]] bool FromBoundHost(std::string_view sender) const;

    // Sets the request's outcome among the ready ones, or for its waiter,
    // whom the caller wakes once it has let go of the lock.
    [[nodiscard]] std::shared_ptr<std::condition_variable> End(std::int32_t requestId, Pending& pending,
                                                               ReadyItem outcome) VANTU_REQUIRES(m_mutex);
    void Forget(std::unordered_map<std::int32_t, Pending>::iterator pending) VANTU_REQUIRES(m_mutex);
    void UpdateReadySignal() VANTU_REQUIRES(m_mutex);
    // The oldest notification, which makes room for the pump.
    [[nodiscard]] std::string TakeNotification() VANTU_REQUIRES(m_mutex);
    [[nodiscard]] static Outcome<std::string> Taken(ReadyItem item);

    // Declared first so that it is destroyed last, after both channels.
    IpcLayer m_layer;
    const std::string m_name;
    const std::optional<std::string> m_pinnedHost;
    std::atomic<bool> m_checked{true};

    mutable vantu::base::Mutex m_hostMutex;
    std::string m_host VANTU_GUARDED_BY(m_hostMutex);
    bool m_hostLost VANTU_GUARDED_BY(m_hostMutex) = false;

    mutable vantu::base::Mutex m_mutex;
    bool m_closed VANTU_GUARDED_BY(m_mutex) = false;
    std::unordered_map<std::int32_t, Pending> m_pending VANTU_GUARDED_BY(m_mutex);
    // Pending identifiers, oldest first, and those whose outcome waits for
    // vantu_app_take_ready, in the order they ended.
    std::list<std::int32_t> m_sentOrder VANTU_GUARDED_BY(m_mutex);
    std::list<std::int32_t> m_readyOrder VANTU_GUARDED_BY(m_mutex);
    int m_sendsUnderway VANTU_GUARDED_BY(m_mutex) = 0;
    std::vector<EarlyResponse> m_early VANTU_GUARDED_BY(m_mutex);
    std::deque<std::string> m_notifications VANTU_GUARDED_BY(m_mutex);
    std::size_t m_notificationBytes VANTU_GUARDED_BY(m_mutex) = 0;
    std::condition_variable m_notificationCame;
    std::condition_variable m_notificationRoom;
    DroppedNotifications m_dropped VANTU_GUARDED_BY(m_mutex);
    ReadySignal m_ready;
    bool m_readyRaised VANTU_GUARDED_BY(m_mutex) = false;

    OwnedChannelHandle m_requests;
    OwnedChannelHandle m_notificationChannel;
    // Started last and joined first, by the destructor.
    std::thread m_requestPump;
    std::thread m_notificationPump;
};

}  // namespace vantu::app
