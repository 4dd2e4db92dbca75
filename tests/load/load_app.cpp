/*
 * Plays one app of the load: the main thread sends the planned requests while two reader threads
 * take replies and notifications off their channels. Replies go to the ledger, on which the sender
 * waits for room in its window and for the final settling; notifications are counted and printed
 * for the driver to judge. Connect opens both channels before it starts the readers, and the
 * destructor closes the channels before it joins them. Faults found outside the ledger gather in
 * one list, which Run prints together with the ledger's own.
 */
#include "tests/load/load_app.h"

#include <cstdio>
#include <cstring>

#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"
#include "tests/load/request_mix.h"

namespace vantu::load {
namespace {

// Short, so that closing a channel is noticed soon even if a wake were lost.
constexpr std::uint32_t kWaitMs = 200;
// The driver paces its notifications by the progress lines, so a larger step makes that stream
// move in coarser jumps.
constexpr std::uint64_t kProgressEvery = 100;
constexpr std::size_t kMaxFaults = 40;

// Copies by length, as the payload is raw bytes without a promised terminator. No payload gives an
// empty string.
std::string PayloadOf(const SharePacket& packet) {
    if (packet.payload == nullptr || packet.payloadLength == 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
}

// The method of a URL the mix built: the name in front of ".fun". Latencies
// are kept by it.
std::string MethodOf(const std::string& url) {
    // Searches backwards from ".fun", so a slash in the query does no harm: "a/b/getX.fun?c=/d"
    // gives "getX". A URL without ".fun" or without a slash before it gives an empty name.
    const std::size_t fun = url.find(".fun");
    const std::size_t slash = fun == std::string::npos ? std::string::npos : url.rfind('/', fun);
    return slash == std::string::npos ? std::string() : url.substr(slash + 1, fun - slash - 1);
}

// strnlen stops at the array's size, so a name that fills the whole field without a terminator is
// still read within bounds.
std::string SenderOf(const SharePacket& packet) {
    return std::string(packet.senderName, strnlen(packet.senderName, sizeof packet.senderName));
}

}  // namespace

// When ~LoadApp has run, the channel is closed already and this closes it a second time before
// destroying it.
void LoadApp::ChannelDeleter::operator()(HCHANNEL channel) const noexcept {
    ChannelClose(channel);
    ChannelDestroy(channel);
}

LoadApp::IpcLayer::~IpcLayer() {
    // Nothing is left to do at exit when the clean-up fails.
    static_cast<void>(IPCTryCleanup());
}

std::unique_ptr<LoadApp> LoadApp::Connect(const LoadAppOptions& options, std::string* error) {
    // Comes before the object is made: when the start fails there is no LoadApp, so no IpcLayer
    // member tries to clean up a layer that never started.
    if (!IPCStartup(options.name.c_str())) {
        *error = "cannot start the IPC layer as " + options.name;
        return nullptr;
    }
    // From here on each early return destroys the app, and with it whichever channel was opened
    // and the layer. The constructor is private, which rules out make_unique.
    std::unique_ptr<LoadApp> app(new LoadApp(options));
    app->m_requests.reset(ChannelCreate(kRequestChannelType));
    app->m_notifications.reset(ChannelCreate(kNotifyChannelType));
    if (!app->m_requests || !app->m_notifications) {
        *error = "cannot open the request and notification channels";
        return nullptr;
    }
    // Started last, because the readers use both channel members without a lock. The raw pointer
    // stays good, as the app lives on the heap and its destructor joins the threads.
    app->m_replyReader = std::thread([raw = app.get()] { raw->ReceiveReplies(); });
    app->m_notificationReader = std::thread([raw = app.get()] { raw->ReceiveNotifications(); });
    return app;
}

LoadApp::LoadApp(LoadAppOptions options) : m_options(std::move(options)) {}

LoadApp::~LoadApp() {
    // Closing wakes both readers at once; the channels are destroyed after
    // the readers are gone.
    ChannelClose(m_requests.get());
    ChannelClose(m_notifications.get());
    // Not joinable when Connect gave up before it started the readers.
    if (m_replyReader.joinable()) {
        m_replyReader.join();
    }
    if (m_notificationReader.joinable()) {
        m_notificationReader.join();
    }
}

// The lock keeps lines from three threads whole. The flush is needed because stdout is a pipe here
// and would otherwise hold lines back until its buffer fills, while the driver waits for "ready".
void LoadApp::WriteLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Counting goes on after kMaxFaults texts are kept, so the summary has the true number even when
// fewer fault lines are printed.
void LoadApp::Fault(std::string text) {
    std::lock_guard<std::mutex> lock(m_faultMutex);
    ++m_faultCount;
    if (m_faults.size() < kMaxFaults) {
        m_faults.push_back(std::move(text));
    }
}

void LoadApp::Receive(HCHANNEL channel, const std::string& channelName,
                      const std::function<void(const SharePacket&)>& onPacket) noexcept {
    for (;;) {
        // Events not handled below, such as a wait that timed out, simply lead to the next wait.
        // Only closing the channel ends the loop.
        const std::int32_t event = ChannelWaitForEvent(channel, kWaitMs);
        if (event == vantu::ipc::kChannelEventClosed) {
            return;
        }
        if (event == kChannelEventDisconnect) {
            DisconnectInfo info;
            static_cast<void>(ChannelGetDisconnect(channel, &info));  // only clears the record
            Fault("the host went away from the " + channelName);
        } else if (event == kChannelEventPacket) {
            SharePacket* packet = ChannelGetRecvPacket(channel);
            if (packet == nullptr) {
                continue;
            }
            // The packet is destroyed right after the callback, so onPacket has to copy whatever
            // it wants to keep.
            onPacket(*packet);
            DestroySharePacket(packet);
        }
    }
}

void LoadApp::ReceiveReplies() noexcept {
    Receive(m_requests.get(), "request channel", [this](const SharePacket& packet) {
        if (SenderOf(packet) != m_options.host) {
            Fault("a packet on the request channel from " + SenderOf(packet));
        } else if (!IPCPacketIsResponse(&packet)) {
            Fault("a message on the request channel that is no reply");
        } else {
            m_ledger.Received(IPCPacketRespondsTo(&packet), PayloadOf(packet));
        }
    });
}

void LoadApp::ReceiveNotifications() noexcept {
    Receive(m_notifications.get(), "notification channel", [this](const SharePacket& packet) {
        const std::string message = PayloadOf(packet);
        if (SenderOf(packet) != m_options.host || IPCPacketIsResponse(&packet)) {
            Fault("a packet on the notification channel from " + SenderOf(packet) + " that is no notification");
        } else if (!m_options.endMarker.empty() && message == m_options.endMarker) {
            // The end marker is neither counted nor printed as a note, so the driver sees just the
            // planned messages.
            std::lock_guard<std::mutex> lock(m_notifyMutex);
            m_endSeen = true;
            m_notified.notify_all();
        } else {
            // The driver checks each one: meant for this app, and new.
            {
                std::lock_guard<std::mutex> lock(m_notifyMutex);
                ++m_notes;
            }
            // Written after m_notifyMutex is released, so a slow pipe does not hold up Run while
            // it waits for the end marker.
            WriteLine("note " + message);
        }
    });
}

bool LoadApp::Run() {
    WriteLine("ready");
    RequestMix mix(m_options.index, m_options.appNumber, m_options.run.seed);
    std::uint64_t refused = 0;
    std::vector<std::uint32_t> chats;
    const auto send = [&](const PlannedRequest& request) {
        // Here success means that the library turns the request down with id 0. Such a request
        // never enters the ledger, since no reply can follow.
        if (request.outcome == PlannedRequest::Outcome::kRefused) {
            const std::int32_t id = ChannelSend(m_requests.get(), m_options.host.c_str(), request.payload.data(),
                                                static_cast<std::uint32_t>(request.payload.size()));
            if (id != 0) {
                Fault(request.label + ": the library took it");
            } else {
                ++refused;
            }
            return;
        }
        // Waits before the clock is read, so the time spent on a full window does not count as
        // latency.
        m_ledger.WaitForRoom(m_options.run.window, m_options.run.replyTimeout);
        const ReplyLedger::Clock::time_point sentAt = ReplyLedger::Clock::now();
        const std::int32_t id = ChannelSend(m_requests.get(), m_options.host.c_str(), request.payload.data(),
                                            static_cast<std::uint32_t>(request.payload.size()));
        if (id == 0) {
            Fault(request.label + ": the library did not take it");
            return;
        }
        // The reply reader runs meanwhile, so a reply can reach the ledger before this call does.
        // A request planned without a reply is entered with nullopt, and an answer to it can be
        // told apart from an expected one.
        m_ledger.Sent(id, request.label,
                      request.outcome == PlannedRequest::Outcome::kReply ? std::optional<std::string>(request.reply)
                                                                         : std::nullopt,
                      MethodOf(request.payload), sentAt);
        // Noted only for requests the library took, because the driver compares this list with the
        // windows the host printed.
        if (request.chatUin) {
            chats.push_back(*request.chatUin);
        }
    };
    for (std::uint64_t i = 1; i <= m_options.run.requests; ++i) {
        send(mix.Next());
        if (i % kProgressEvery == 0) {
            WriteLine("progress " + std::to_string(i));
        }
    }
    // The fence's reply settles every request before it; replies that would
    // still come after it are strays the grace period catches.
    send(RequestMix::Fence());
    m_ledger.Settle(m_options.run.replyTimeout);
    // Printed ahead of the grace period, because the driver ends its throughput measurement at
    // this line.
    WriteLine("settled");
    std::this_thread::sleep_for(m_options.run.grace);

    if (!m_options.endMarker.empty()) {
        std::unique_lock<std::mutex> lock(m_notifyMutex);
        // The predicate also covers a marker that arrived before this wait began.
        if (!m_notified.wait_for(lock, m_options.listenTimeout, [this] { return m_endSeen; })) {
            lock.unlock();
            Fault("the last notification did not come within " + std::to_string(m_options.listenTimeout.count()) +
                  " ms");
        }
    }
    // Late duplicates of notifications, and late replies, have had the
    // grace period once more.
    std::this_thread::sleep_for(m_options.run.grace);

    // The readers are still running, so what they share is copied under its locks before anything
    // is printed.
    const LedgerCounts counts = m_ledger.Counts();
    std::vector<std::string> faults = m_ledger.Faults();
    std::uint64_t faultCount = counts.Faults();
    std::uint64_t notes;
    {
        std::lock_guard<std::mutex> lock(m_notifyMutex);
        notes = m_notes;
    }
    {
        std::lock_guard<std::mutex> lock(m_faultMutex);
        faults.insert(faults.end(), m_faults.begin(), m_faults.end());
        faultCount += m_faultCount;
    }
    for (const std::uint32_t uin : chats) {
        WriteLine("chat " + std::to_string(uin));
    }
    for (const std::string& fault : faults) {
        WriteLine("fault " + fault);
    }
    WriteLine(AppSummary{counts.sent, counts.expectingReply, counts.replies, refused, faultCount}.Line());
    WriteLine("notes " + std::to_string(notes));
    for (const auto& [method, latencies] : m_ledger.Latencies()) {
        WriteLine("latency " + method + " " + latencies.Serialize());
    }
    // Comes last: the driver treats an app without this line as one that did not report its
    // results.
    WriteLine("done");
    return faultCount == 0;
}

}  // namespace vantu::load
