/*
 * Forwards the test API to the object Library::Instance() returns and keeps no state of its own.
 * Failures, scripted waits, the call log and collected sends go to the control state that object
 * holds, while Reset, DeliverPacket and ReportDisconnect act on the library itself. Nothing here
 * locks, so safety across threads rests with the library and its controls.
 */
#include "sim/ipc/test_controls.h"

#include "sim/ipc/core/library.h"

namespace vantu::ipc::test {
namespace {

// Looked up on each call instead of being stored, so there is no reference here to set up or
// refresh.
TestControlState& TheControls() noexcept { return Library::Instance().controls(); }

}  // namespace

const char* OperationName(Operation operation) noexcept {
    // There is no default case, so a compiler that warns of unhandled enumerators points here when
    // an Operation is added.
    switch (operation) {
        case Operation::kIPCIsActive: return "IPCIsActive";
        case Operation::kIPCStartup: return "IPCStartup";
        case Operation::kIPCTryCleanup: return "IPCTryCleanup";
        case Operation::kChannelCreate: return "ChannelCreate";
        case Operation::kChannelClose: return "ChannelClose";
        case Operation::kChannelDestroy: return "ChannelDestroy";
        case Operation::kChannelWaitForEvent: return "ChannelWaitForEvent";
        case Operation::kChannelGetRecvPacket: return "ChannelGetRecvPacket";
        case Operation::kDestroySharePacket: return "DestroySharePacket";
        case Operation::kChannelGetDisconnect: return "ChannelGetDisconnect";
        case Operation::kChannelSend: return "ChannelSend";
        case Operation::kChannelSendResponse: return "ChannelSendResponse";
    }
    // Reached by a value outside the enumerators, such as one cast from an integer; the caller
    // still gets a printable string, not null.
    return "?";
}

bool Reset(Transport transport) noexcept { return Library::Instance().Reset(transport); }

void InjectFailure(Failure failure, std::uint32_t channelType) noexcept {
    TheControls().InjectFailure(failure, channelType);
}

void ClearFailure(Failure failure) noexcept { TheControls().ClearFailure(failure); }

void ForceIsActive(std::optional<bool> answer) noexcept { TheControls().ForceIsActive(answer); }

void ScriptWaitResults(std::uint32_t channelType, const std::vector<std::int32_t>& results) noexcept {
    TheControls().ScriptWaits(channelType, results);
}

// Returned by value, so the caller's vector does not change as further calls are logged.
std::vector<CallRecord> CallLog() noexcept { return TheControls().CallLog(); }

void ClearCallLog() noexcept { TheControls().ClearCallLog(); }

// The hook is taken by value and moved on, which spares a second copy of whatever it captured.
void SetCallHook(std::function<void(const CallRecord&)> hook) noexcept { TheControls().SetCallHook(std::move(hook)); }

bool WaitForCalls(Operation operation, std::uint32_t channelType, std::size_t count,
                  std::chrono::milliseconds timeout) noexcept {
    return TheControls().WaitForCalls(operation, channelType, count, timeout);
}

// Goes to the library and not to the control state, because the packet has to land on an open
// channel.
bool DeliverPacket(std::uint32_t channelType, std::string_view sender, std::int32_t requestId,
                   std::string_view payload) noexcept {
    return Library::Instance().Deliver(channelType, sender, requestId, payload);
}

bool ReportDisconnect(std::uint32_t channelType, std::string_view peer) noexcept {
    return Library::Instance().ReportDisconnect(channelType, peer);
}

bool WaitForSent(std::size_t count, std::chrono::milliseconds timeout) noexcept {
    return TheControls().WaitForSent(count, timeout);
}

std::vector<SentMessage> TakeSent() noexcept { return TheControls().TakeSent(); }

}  // namespace vantu::ipc::test
