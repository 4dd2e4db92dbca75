// An extension of the IPC library for the host program: sends the library
// refused outright for their size. The plug-in cannot tell anyone when its
// reply or notification is refused, so the host program does.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/ipc.h"

namespace vantuipc {

struct RefusedSend {
    std::uint32_t channelType;
    // The target name as given, bounded to the longest valid one.
    std::string_view target;
    bool isResponse;
    // The payload's length, which is over kMaxPayloadBytes.
    std::uint32_t length;
};

// Called on the sending thread, with no lock of the library held; it must
// not call the library. The view is valid only during the call.
using RefusedSendObserver = void (*)(const RefusedSend& refused, void* context) noexcept;

// Installs the observer, or removes it with null. On return no call to the
// previous observer is still running. Any thread, never from inside one.
VANTU_IPC_API void SetRefusedSendObserver(RefusedSendObserver observer, void* context) noexcept;

// The library's side: hands a refusal to the installed observer, if any.
void ReportRefusedSend(const RefusedSend& refused) noexcept;

}  // namespace vantuipc
