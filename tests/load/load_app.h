// One load app: a real process that holds an app endpoint, sends its mix of
// requests to the host with a few in flight, checks every reply against the
// mix's expectation, and listens for notifications.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/ipc.h"
#include "tests/load/app_protocol.h"
#include "tests/load/reply_ledger.h"

namespace vantu::load {

struct LoadAppOptions {
    std::string name;  // the endpoint name, e.g. 5003_load3
    std::string host;  // the host's endpoint, Vantu_<pid>
    unsigned index = 0;
    std::uint32_t appNumber = 0;  // what the host reads from the name; 0 for none
    AppRunOptions run;
    // Empty: the app expects no notification. Otherwise the driver's last
    // notification to this app, sent behind all others.
    std::string endMarker;
    std::chrono::milliseconds listenTimeout{120000};
};

// Writes its findings to stdout, one line each, for the driver:
//   ready | progress N | settled | note MESSAGE | chat UIN | fault TEXT
//   requests sent=N expecting=N replies=N refused=N faults=N | notes N |
//   latency METHOD HISTOGRAM (microseconds from send to right reply) | done
//
// Threading: the main thread connects, runs and destroys it. Two threads of
// its own wait on the request and the notification channel; they share the
// ledger, the fault list and stdout, each under its lock.
class LoadApp {
public:
    [[nodiscard]] static std::unique_ptr<LoadApp> Connect(const LoadAppOptions& options, std::string* error);
    LoadApp(const LoadApp&) = delete;
    LoadApp& operator=(const LoadApp&) = delete;
    ~LoadApp();

    // Sends every request, waits for the replies and the notifications and
    // reports; true when nothing went wrong.
    [[nodiscard]] bool Run();

private:
    struct ChannelDeleter {
        void operator()(HCHANNEL channel) const noexcept;
    };
    using OwnedChannelHandle = std::unique_ptr<VantuChannel, ChannelDeleter>;
    struct IpcLayer {
        IpcLayer() = default;
        IpcLayer(const IpcLayer&) = delete;
        IpcLayer& operator=(const IpcLayer&) = delete;
        ~IpcLayer();
    };

    explicit LoadApp(LoadAppOptions options);

    // Hands each packet on the channel to onPacket until the channel is
    // closed; the host leaving it is a fault, as it stays up for the run.
    void Receive(HCHANNEL channel, const std::string& channelName,
                 const std::function<void(const SharePacket&)>& onPacket) noexcept;
    void ReceiveReplies() noexcept;
    void ReceiveNotifications() noexcept;
    void Fault(std::string text);
    void WriteLine(const std::string& line);

    // Declared first so that the layer is cleaned up after both channels.
    IpcLayer m_layer;
    const LoadAppOptions m_options;
    OwnedChannelHandle m_requests;
    OwnedChannelHandle m_notifications;
    ReplyLedger m_ledger;

    std::mutex m_outputMutex;
    std::mutex m_faultMutex;
    std::vector<std::string> m_faults;  // guarded by m_faultMutex; the first few
    std::uint64_t m_faultCount = 0;     // guarded by m_faultMutex

    std::mutex m_notifyMutex;
    std::condition_variable m_notified;
    bool m_endSeen = false;          // guarded by m_notifyMutex
    std::uint64_t m_notes = 0;       // guarded by m_notifyMutex

    std::thread m_replyReader;
    std::thread m_notificationReader;
};

}  // namespace vantu::load
