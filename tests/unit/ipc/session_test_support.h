// Shared by the channel-session tests: a session that records what reaches its
// handlers, and a pump that plays the UI thread's message loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/channel_session.h"
#include "platform/win32.h"

struct ReceivedPacket {
    std::string sender;
    std::int32_t requestId;
    std::string payload;
    std::thread::id thread;
};

// Threading: the test's thread makes it and pumps its window, so the handlers
// run there; the vectors are read by the same thread.
class RecordingSession : public CChannelSession {
public:
    explicit RecordingSession(std::uint16_t channelType) : m_channelType(channelType) {}

    std::uint16_t GetChannelType() override { return m_channelType; }
    void OnRecvPacket(SharePacket* packet) override {
        packets.push_back({packet->senderName, packet->requestId,
                           std::string(reinterpret_cast<const char*>(packet->payload), packet->payloadLength),
                           std::this_thread::get_id()});
    }
    void OnDisconnect(DisconnectInfo* /*info*/) override { disconnects.push_back(std::this_thread::get_id()); }

    using CChannelSession::GetWindowHandle;
    using CChannelSession::IsStarted;

    std::vector<ReceivedPacket> packets;
    std::vector<std::thread::id> disconnects;

private:
    std::uint16_t m_channelType;
};

// Dispatches the calling thread's messages until done() holds or the timeout
// runs out; returns done()'s last answer. The timeout is generous: it only
// bounds a failing test.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MSG message;
    for (;;) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Dispatches whatever the calling thread has queued for a short while, for
// tests that show that something does not happen.
inline void PumpFor(std::chrono::milliseconds duration) {
    (void)PumpUntil([] { return false; }, duration);
}
