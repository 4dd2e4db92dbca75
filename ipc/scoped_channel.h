#pragma once

#include "host/ipc.h"

// Owns a channel of the IPC library and destroys it on reset. Closing is not
// ownership: the session closes the channel in Stop and destroys it only once
// its worker no longer waits on it.
//
// Threading: owned by the session's UI thread; get() may be read by the worker
// and by senders while the channel lives.
class ScopedChannel {
public:
    ScopedChannel() = default;
    ScopedChannel(const ScopedChannel&) = delete;
    ScopedChannel& operator=(const ScopedChannel&) = delete;
    ~ScopedChannel() { reset(); }

    [[nodiscard]] HCHANNEL get() const { return m_channel; }
    [[nodiscard]] explicit operator bool() const { return m_channel != nullptr; }

    void reset(HCHANNEL channel = nullptr) {
        if (m_channel != nullptr) {
            ChannelDestroy(m_channel);
        }
        m_channel = channel;
    }

private:
    HCHANNEL m_channel = nullptr;
};

static_assert(sizeof(ScopedChannel) == sizeof(HCHANNEL), "stands where the raw handle would");
