#include "plugin/entry_points.h"

#include <cstddef>
#include <memory>

#include "handlers/request_session.h"
#include "host/ipc.h"
#include "ipc/channel_session.h"
#include "ipc/vantusrv_session.h"
#include "platform/win32.h"

CRequestSession* g_pRequestSession = nullptr;
CVantuSrvSession* g_pNotifySession = nullptr;

namespace {

// Room for "Vantu_" and any 32-bit process id, with the NUL to spare.
constexpr std::size_t kEndpointNameSize = 33;

[[nodiscard]] bool StartIpcLayer() {
    if (IPCIsActive()) {
        return true;  // someone else started it; it is not started twice
    }
    char name[kEndpointNameSize] = {};
    (void)_snprintf(name, kEndpointNameSize - 1, "Vantu_%lu",
                    static_cast<unsigned long>(GetCurrentProcessId()));  // always fits; the NUL is the zero fill
    return IPCStartup(name);
}

template <typename Session>
void StopAndDelete(Session*& session) {
    if (session != nullptr) {
        (void)session->Stop();  // false only when its channel was never created
        delete session;
        session = nullptr;
    }
}

}  // namespace

std::int32_t StartUp() noexcept {
    // A second StartUp without ShutDown makes no second pair: ShutDown deletes
    // only the sessions the pointers hold, and any others would outlive it and
    // the library's code.
    if (g_pRequestSession != nullptr || g_pNotifySession != nullptr) {
        return 1;
    }
    try {
        if (!StartIpcLayer()) {
            return 0;
        }
        auto requestSession = std::make_unique<CRequestSession>();
        auto notifySession = std::make_unique<CVantuSrvSession>();
        g_pRequestSession = requestSession.release();
        g_pNotifySession = notifySession.release();
    } catch (...) {
        // No exception may reach the host; without both sessions nothing runs.
        // The request session made before the failure has registered the
        // window class: a host that unloads the plug-in without ShutDown would
        // keep a class whose procedure points into unloaded code.
        CChannelSession::UnregisterWindowClass();
        return 0;
    }
    // A session whose channel cannot be created stays idle; the other still runs.
    (void)g_pRequestSession->Start();
    (void)g_pNotifySession->Start();
    return 1;
}

std::int32_t ShutDown() noexcept {
    // The request session is gone before the notification session is touched.
    StopAndDelete(g_pRequestSession);
    StopAndDelete(g_pNotifySession);
    // No session is left, so the class can go; the next load registers its own.
    CChannelSession::UnregisterWindowClass();
    (void)IPCTryCleanup();  // called also when another party started the layer
    return 1;
}

std::int32_t Notify(const char* pszAppName, const char* pszMsg, std::uint32_t nMsgLen) noexcept {
    if (g_pNotifySession != nullptr) {
        (void)g_pNotifySession->Notify(pszAppName, pszMsg, nMsgLen);  // the host is not told whether it went out
    }
    return 0;
}
