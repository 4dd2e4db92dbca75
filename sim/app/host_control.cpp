/*
 * Talks to one host over a control channel of its own, sending requests and reading back answers
 * and unasked lines. Opening settles the host name, starts the IPC layer and creates the channel,
 * and destruction undoes the last two in reverse. A request's identifier from Send goes to Next,
 * which waits for that answer, while identifier 0 asks for the next line. Lines that arrive during
 * a wait for an answer are queued for later calls.
 */
#include "sim/app/host_control.h"

#include <algorithm>
#include <cstring>

#include "sim/app/host_locator.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/live_endpoints.h"
#include "sim/ipc/packet_info.h"
#include "sim/ipc/startup_problem.h"

namespace vantu::app {
namespace {

using Clock = std::chrono::steady_clock;

// Gives a lent packet back on every path.
struct PacketReturner {
    SharePacket* packet;
    ~PacketReturner() { DestroySharePacket(packet); }
};

}  // namespace

vantu::base::Result<std::unique_ptr<HostControl>, ControlFault> HostControl::Open(const std::string& name,
                                                                                 const std::string& host) {
    std::string target = host;
    if (target.empty()) {
        // An empty name works only when exactly one host is live: with none or two, the search
        // result becomes the error text. Nothing has been started yet, so there is nothing to
        // undo.
        const HostSearch search = FindLiveHosts();
        if (search.liveHosts.size() != 1) {
            return ControlError{ControlFault::kNoHost, DescribeHostSearch(search)};
        }
        target = search.liveHosts.front();
    }
    if (!IPCStartup(name.c_str())) {
        return ControlError{ControlFault::kIpc, "cannot start the IPC layer as " + name + ": " +
                                                    vantu::ipc::LastStartupProblem()};
    }
    const HCHANNEL channel = ChannelCreate(vantu::control::kControlChannelType);
    if (channel == nullptr) {
        // No object exists yet whose destructor would end the layer started above.
        static_cast<void>(IPCTryCleanup());
        return ControlError{ControlFault::kIpc, "cannot open a channel as " + name};
    }
    return std::unique_ptr<HostControl>(new HostControl(channel, std::move(target)));
}

HostControl::~HostControl() {
    static_cast<void>(ChannelClose(m_channel));
    static_cast<void>(ChannelDestroy(m_channel));
    static_cast<void>(IPCTryCleanup());
}

std::optional<std::int32_t> HostControl::Send(const std::string& request) {
    const std::int32_t id =
        ChannelSend(m_channel, m_host.c_str(), request.data(), static_cast<std::uint32_t>(request.size()));
    // 0 means the send failed; it must not reach Next, where 0 asks for a line.
    if (id == 0) {
        return std::nullopt;
    }
    return id;
}

HostControl::Received HostControl::Next(std::int32_t id, std::chrono::milliseconds timeout) {
    // Queued lines go out first, oldest first and without waiting. If Next(7) meets lines A and B
    // before answer 7, the next two calls with 0 return A, then B.
    if (id == 0 && !m_early.empty()) {
        Received line{Received::Kind::kLine, std::move(m_early.front())};
        m_early.pop_front();
        return line;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Time left can be negative here; unclamped, the unsigned cast would turn it into a very
        // long wait. A zero timeout still polls once.
        const std::int32_t event =
            ChannelWaitForEvent(m_channel, static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0)));
        if (event == kChannelEventDisconnect) {
            DisconnectInfo info{};
            if (ChannelGetDisconnect(m_channel, &info) && IPCDisconnectNames(&info, m_host.c_str())) {
                return {Received::Kind::kHostGone, {}};
            }
        } else if (event == kChannelEventPacket) {
            SharePacket* packet = ChannelGetRecvPacket(m_channel);
            if (packet != nullptr) {
                const PacketReturner returner{packet};
                // The length is bounded because a name filling the whole array may have no
                // terminator.
                const std::string sender(packet->senderName, strnlen(packet->senderName, sizeof packet->senderName));
                // Only the host speaks on this channel; an answer counts for
                // the request awaited alone.
                if (vantu::ipc::SameEndpointName(sender, m_host)) {
                    const bool response = IPCPacketIsResponse(packet);
                    // Copied out because the packet is given back when this scope ends.
                    std::string bytes(reinterpret_cast<const char*>(packet->payload), packet->payloadLength);
                    if (response && id != 0 && IPCPacketRespondsTo(packet) == id) {
                        return {Received::Kind::kAnswer, std::move(bytes)};
                    }
                    if (!response && id == 0) {
                        return {Received::Kind::kLine, std::move(bytes)};
                    }
                    if (!response) {
                        m_early.push_back(std::move(bytes));
                    }
                }
            }
        }
        // Checked after every event, so a stream of unrelated packets cannot prolong the wait.
        if (Clock::now() >= deadline) {
            return {Received::Kind::kNothing, {}};
        }
    }
}

}  // namespace vantu::app
