// What the POSIX backend's areas tell one another. Never included outside
// platform/posix/*.cpp.
#pragma once

#include "platform/posix/types.h"

namespace vantu::win32_internal {

// Called on (or, for a thread being created, for) each thread that receives an
// id: from then on the thread has a message queue. Implemented in window.cpp.
void ThreadStarted(DWORD threadId);
// Called once when a thread with an id ends: its queue and windows go away, as
// they do on Windows. Implemented in window.cpp.
void ThreadEnded(DWORD threadId);

// Restore each area's test controls. Each is implemented in its area's file.
void ResetWindowControls();
void ResetThreadControls();
void ResetDebugOutputControls();

}  // namespace vantu::win32_internal
