/*
 * Serves the requests that arrive on a channel of the host's endpoint. Open creates the channel;
 * the constructor gives the monitor hub a way to send over it and starts the thread, on which
 * Serve waits for events. A packet goes to Handle, which parses it and answers from the notify
 * handler or from Attach; a disconnect detaches monitors. The thread and the hub's sends share the
 * channel handle, so it is destroyed last.
 */
#include "sim/host/control_channel.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"

namespace vantu::host {
namespace {

using vantu::control::ControlAnswer;
using vantu::control::ControlRequest;

// How long one wait lasts; closing the channel ends it at once.
constexpr std::uint32_t kWaitMs = 1000;

// The length is bounded by the array's size, so a name that fills the field without a terminating
// zero is not read past its end.
std::string SenderOf(const SharePacket& packet) {
    return std::string(packet.senderName, strnlen(packet.senderName, sizeof packet.senderName));
}

}  // namespace

HostResult<std::unique_ptr<ControlChannel>> ControlChannel::Open(Handlers handlers, MonitorHub& monitors) {
    const HCHANNEL channel = ChannelCreate(vantu::control::kControlChannelType);
    if (channel == nullptr) {
        return HostError{HostFault::kControl,
                         "cannot open the control channel, so vantu-app notify and monitor cannot reach this host"};
    }
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<ControlChannel>(new ControlChannel(channel, std::move(handlers), monitors));
}

ControlChannel::ControlChannel(HCHANNEL channel, Handlers handlers, MonitorHub& monitors)
    : m_channel(channel), m_handlers(std::move(handlers)), m_monitors(monitors) {
    // The hub gets its sender before the thread starts, so that the first monitor request finds it
    // in place.
    m_monitors.Open([this](const std::string& monitor, const std::string& bytes) {
        return ChannelSend(m_channel, monitor.c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0;
    });
    m_thread = std::thread([this] { Serve(); });
}

ControlChannel::~ControlChannel() {
    // The flag goes up before the close, so that the thread finds it set once woken. The hub is
    // closed only after the join, as Handle and the disconnect branch use it until then;
    // monitorsChanged follows, so that the host learns of the monitors' end.
    m_stop.store(true, std::memory_order_release);
    static_cast<void>(ChannelClose(m_channel));
    m_thread.join();
    m_monitors.Close();
    m_handlers.monitorsChanged();
    static_cast<void>(ChannelDestroy(m_channel));
}

void ControlChannel::Serve() noexcept {
    while (!m_stop.load(std::memory_order_acquire)) {
        const std::int32_t event = ChannelWaitForEvent(m_channel, kWaitMs);
        if (event == kChannelEventPacket) {
            if (SharePacket* packet = ChannelGetRecvPacket(m_channel)) {
                try {
                    Handle(*packet);
                } catch (...) {
                    // Out of memory: the request goes unanswered, the host goes on.
                }
                // Stands behind the try block, so that the packet is freed when Handle throws as
                // well.
                DestroySharePacket(packet);
            }
        } else if (event == kChannelEventDisconnect) {
            DisconnectInfo info{};
            if (ChannelGetDisconnect(m_channel, &info)) {
                m_monitors.Detach([&info](const std::string& name) { return IPCDisconnectNames(&info, name.c_str()); });
                m_handlers.monitorsChanged();
            }
        } else if (event == vantu::ipc::kChannelEventClosed) {
            return;
        }
    }
}

void ControlChannel::Handle(const SharePacket& packet) {
    if (IPCPacketIsResponse(&packet)) {
        return;  // the host asks nothing of its peers here
    }
    const std::string sender = SenderOf(packet);
    const ControlRequest request = vantu::control::ParseControlRequest(
        std::string_view(reinterpret_cast<const char*>(packet.payload), packet.payloadLength));
    ControlAnswer answer;
    switch (request.kind) {
        case ControlRequest::Kind::kNotify:
            answer = m_handlers.notify(request.app, request.message);
            break;
        case ControlRequest::Kind::kMonitor:
            answer = Attach(sender, request.bodies);
            break;
        case ControlRequest::Kind::kTaken:
            m_monitors.Taken(sender, request.taken);
            return;  // a count gets no answer
        case ControlRequest::Kind::kInvalid:
            answer = {false, request.error};
            break;
    }
    const std::string bytes = vantu::control::FormatAnswer(answer);
    // The request's id goes back with the answer, so that the sender can pair the two.
    static_cast<void>(ChannelSendResponse(m_channel, sender.c_str(), bytes.data(),
                                          static_cast<std::uint32_t>(bytes.size()), packet.requestId));
}

ControlAnswer ControlChannel::Attach(const std::string& monitor, bool bodies) {
    const MonitorHub::Attached attached = m_monitors.Attach(monitor, bodies);
    // Runs before the result is looked at, so for a refused monitor too. A monitor that attaches
    // again gets the same success answer as a new one.
    m_handlers.monitorsChanged();
    switch (attached) {
        case MonitorHub::Attached::kNew:
        case MonitorHub::Attached::kAgain:
            break;
        case MonitorHub::Attached::kFull:
            return {false, "this host serves " + std::to_string(MonitorHub::kMaxMonitors) +
                               " monitors at most, and as many are attached; stop one first"};
    }
    return {true, bodies ? "monitoring, with request URLs and reply bodies" : "monitoring"};
}

}  // namespace vantu::host
