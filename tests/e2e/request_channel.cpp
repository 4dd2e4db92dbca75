/*
 * Sends requests straight through the IPC layer and reads the packets that come back. The
 * constructor sets the environment, starts the layer and opens the channel, in that order, and the
 * destructor undoes the last two in reverse. Send gives the identifier that NextResponse later
 * returns with a reply's bytes.
 */
#include "tests/e2e/request_channel.h"

#include <algorithm>
#include <stdexcept>

#include "sim/ipc/packet_info.h"
#include "tests/support/this_process.h"

namespace vantu::e2e {

RequestChannel::RequestChannel(const vantu::test::PrivateFolder& dir, const std::string& name) {
    for (const auto& [variable, value] : dir.ChildEnvironment()) {
        vantu::test::SetThisProcessEnvironment(variable, value);
    }
    if (!IPCStartup(name.c_str())) {
        throw std::runtime_error("no IPC layer for " + name);
    }
    m_channel = ChannelCreate(kRequestChannelType);
    if (m_channel == nullptr) {
        // The destructor does not run when a constructor throws, so the started layer is cleaned
        // up here.
        static_cast<void>(IPCTryCleanup());
        throw std::runtime_error("no request channel for " + name);
    }
}

RequestChannel::~RequestChannel() {
    ChannelClose(m_channel);
    ChannelDestroy(m_channel);
    static_cast<void>(IPCTryCleanup());
}

std::int32_t RequestChannel::Send(const std::string& host, const std::string& url) {
    return ChannelSend(m_channel, host.c_str(), url.data(), static_cast<std::uint32_t>(url.size()));
}

std::pair<std::int32_t, std::string> RequestChannel::NextResponse(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (auto left = timeout; left.count() > 0;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())) {
        // Slices of at most a second keep the cast in range. Other events and empty wakes go round
        // again until the deadline, so 2500 ms may pass as 1000, 1000 and 500.
        const auto wait = static_cast<std::uint32_t>(std::min<std::chrono::milliseconds::rep>(left.count(), 1000));
        if (ChannelWaitForEvent(m_channel, wait) != kChannelEventPacket) {
            continue;
        }
        SharePacket* packet = ChannelGetRecvPacket(m_channel);
        if (packet == nullptr) {
            continue;
        }
        // The bytes are copied before the packet is destroyed. A packet that is no response gives
        // identifier 0 but still its payload.
        std::pair<std::int32_t, std::string> response{
            IPCPacketIsResponse(packet) ? IPCPacketRespondsTo(packet) : 0,
            std::string(reinterpret_cast<const char*>(packet->payload), packet->payloadLength)};
        DestroySharePacket(packet);
        return response;
    }
    return {};
}

bool RequestChannel::RoundTrip(const std::string& host) {
    return Send(host, "app://x/y/getinfo.fun") != 0 && NextResponse(std::chrono::milliseconds(10000)).first != 0;
}

}  // namespace vantu::e2e
