// The exported C functions of host/ipc.h. Nothing here may throw into the
// caller; the library's methods are noexcept.
#include "host/ipc.h"
#include "sim/ipc/core/library.h"
#include "sim/ipc/startup_problem.h"

using vantu::ipc::Library;

extern "C" {

// Whichever of these functions runs first creates the library object, which then lives until the
// process ends.
VANTU_IPC_API bool VANTU_IPC_CALL IPCIsActive() { return Library::Instance().IsActive(); }

VANTU_IPC_API bool VANTU_IPC_CALL IPCStartup(const char* endpointName) {
    return Library::Instance().Startup(endpointName);
}

VANTU_IPC_API bool VANTU_IPC_CALL IPCTryCleanup() { return Library::Instance().TryCleanup(); }

VANTU_IPC_API HCHANNEL VANTU_IPC_CALL ChannelCreate(std::uint32_t channelType) {
    return Library::Instance().Create(channelType);
}

// The handle stays in the table after this, so ChannelDestroy is still needed, and IPCTryCleanup
// returns false until it is called.
VANTU_IPC_API void VANTU_IPC_CALL ChannelClose(HCHANNEL channel) { Library::Instance().Close(channel); }

// Works on an open or an already closed channel; from then on the handle finds nothing.
VANTU_IPC_API void VANTU_IPC_CALL ChannelDestroy(HCHANNEL channel) { Library::Instance().Destroy(channel); }

VANTU_IPC_API std::int32_t VANTU_IPC_CALL ChannelWaitForEvent(HCHANNEL channel, std::uint32_t timeoutMs) {
    return Library::Instance().Wait(channel, timeoutMs);
}

VANTU_IPC_API SharePacket* VANTU_IPC_CALL ChannelGetRecvPacket(HCHANNEL channel) {
    return Library::Instance().Fetch(channel);
}

// A pointer that IsLibraryPacket does not recognise is left untouched.
VANTU_IPC_API void VANTU_IPC_CALL DestroySharePacket(SharePacket* packet) {
    Library::Instance().DestroyPacket(packet);
}

VANTU_IPC_API bool VANTU_IPC_CALL ChannelGetDisconnect(HCHANNEL channel, DisconnectInfo* info) {
    return Library::Instance().FetchDisconnect(channel, info);
}

// Returns the new identifier of the message, which is also what a response to it must name, or 0
// when it was not sent.
VANTU_IPC_API std::int32_t VANTU_IPC_CALL ChannelSend(HCHANNEL channel, const char* targetName, const void* data,
                                                      std::uint32_t length) {
    return Library::Instance().Send(channel, targetName, data, length, false, 0);
}

// requestId names the request being answered. The result is the response's own new identifier:
// answering request 7 may return 12, and 0 means it was not sent.
VANTU_IPC_API std::int32_t VANTU_IPC_CALL ChannelSendResponse(HCHANNEL channel, const char* targetName,
                                                              const void* data, std::uint32_t length,
                                                              std::int32_t requestId) {
    return Library::Instance().Send(channel, targetName, data, length, true, requestId);
}

}  // extern "C"

// Returns a copy taken under the library's lock; it is empty after a successful start.
std::string vantu::ipc::LastStartupProblem() { return Library::Instance().StartupProblem(); }
