#pragma once

#include <cstdint>

#include "host/ipc.h"
#include "ipc/channel_session.h"

// The session of the notification channel, on which the host pushes messages
// to apps. What arrives on the channel is fetched and given back unread.
//
// Threading: StartUp constructs it on the host's UI thread, which also runs its
// window procedure. Notify runs on whichever host thread calls the export,
// while the worker waits and the UI thread handles messages; it reads only the
// channel handle, which stays fixed while the session runs.
class CVantuSrvSession : public CChannelSession {
public:
    CVantuSrvSession() = default;
    ~CVantuSrvSession() override = default;

    std::uint16_t GetChannelType() override { return static_cast<std::uint16_t>(kNotifyChannelType); }

    // Writes one debug line and sends nMsgLen bytes at pszMsg to the app named
    // pszAppName. A null argument or a zero length writes and sends nothing.
    // True when the IPC library took the message.
    [[nodiscard]] bool Notify(const char* pszAppName, const char* pszMsg, std::uint32_t nMsgLen);
};
