#pragma once

#include <cstddef>
#include <cstdint>

#include "host/ipc.h"
#include "ipc/channel_worker.h"
#include "ipc/scoped_channel.h"
#include "ipc/scoped_window.h"
#include "platform/win32.h"

// Posted by the worker, handled on the UI thread.
inline constexpr UINT MSG_CHANNEL_DATA = 3007;
inline constexpr UINT MSG_CHANNEL_DISCONNECT = 2248;

// One IPC channel, the worker thread that waits on it, and the message-only
// window through which the worker hands every event to the thread that made
// the session. Handlers therefore run on that thread only, one event at a time.
//
// Threading: the UI thread (the one that constructs the session) runs the
// constructor, Start, Stop, the destructor, the window procedure with the
// handlers, and SendResponse. The worker thread runs only WaitOnce. Send may
// run on any thread. Nothing is locked: the posted message is the hand-over.
class CChannelSession {
public:
    CChannelSession();
    CChannelSession(const CChannelSession&) = delete;
    CChannelSession& operator=(const CChannelSession&) = delete;
    virtual ~CChannelSession();

    virtual std::uint16_t GetChannelType() = 0;
    // The packet is lent for this call only; the base gives it back afterwards.
    virtual void OnRecvPacket(SharePacket* packet);
    virtual void OnDisconnect(DisconnectInfo* info);

    bool Start();
    bool Stop();
    // One bounded wait and the matching post; the worker's loop calls it.
    std::int32_t WaitOnce();

    std::int32_t Send(const char* pszName, const char* pData, std::uint32_t nLen);
    std::int32_t SendResponse(const char* pszName, const char* pData, std::uint32_t nLen, std::int32_t requestId);

    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Unregisters the window class, if this copy registered it, once no
    // session is left, so that a plug-in loaded again registers a class that
    // points into its own code.
    static void UnregisterWindowClass();

protected:
    [[nodiscard]] HWND GetWindowHandle() const { return m_window.get(); }
    [[nodiscard]] HCHANNEL GetChannelHandle() const { return m_channel.get(); }
    [[nodiscard]] bool IsStarted() const { return m_bStarted; }

private:
    void HandleChannelData();
    void HandleChannelDisconnect();
    // Worker thread only: a post the window's queue refuses is counted, and
    // made again before the next wait.
    void PostOrCount(UINT message, std::size_t& refused);
    void RepostRefused(UINT message, std::size_t& refused);

    ScopedWindow m_window;
    ScopedChannel m_channel;
    bool m_bStarted = false;
    CChannelWorker m_worker;
    // The library reports each event once, so a post that is lost would leave
    // the session that many events behind for good. Worker thread only.
    std::size_t m_refusedDataPosts = 0;
    std::size_t m_refusedDisconnectPosts = 0;
};
