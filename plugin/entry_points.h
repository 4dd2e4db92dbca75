// The plug-in's exported entry points and the two sessions they own.
#pragma once

#include <cstdint>

class CRequestSession;
class CVantuSrvSession;

#if defined(_WIN32)
// The .def file names the exports; cdecl, undecorated.
#  define VANTUSRV_EXPORT
#  define VANTUSRV_CALL __cdecl
#else
#  define VANTUSRV_EXPORT __attribute__((visibility("default")))
#  define VANTUSRV_CALL
#endif

// Threading: the host calls StartUp and ShutDown once each, on its UI thread,
// which runs the message loop that carries every request. Notify may come from
// any host thread, but never while StartUp or ShutDown runs, so the two
// pointers need no lock: they are written only by StartUp and ShutDown.
extern CRequestSession* g_pRequestSession;
extern CVantuSrvSession* g_pNotifySession;

extern "C" {
// Brings the IPC layer up under "Vantu_<pid>" unless it is up already, then
// creates and starts both sessions. 1 when the sessions were created, 0 when
// the IPC layer could not be started. While the sessions exist it does nothing
// and returns 1.
VANTUSRV_EXPORT std::int32_t VANTUSRV_CALL StartUp() noexcept;
// Stops and deletes the request session, then the notification session, then
// lets the IPC library clean up. Always 1.
VANTUSRV_EXPORT std::int32_t VANTUSRV_CALL ShutDown() noexcept;
// Sends nMsgLen bytes at pszMsg to the app named pszAppName on the
// notification channel. Always 0: the host learns nothing of the outcome.
VANTUSRV_EXPORT std::int32_t VANTUSRV_CALL Notify(const char* pszAppName, const char* pszMsg,
                                                  std::uint32_t nMsgLen) noexcept;
}
