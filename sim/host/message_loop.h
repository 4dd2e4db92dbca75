// The UI thread's message loop.
#pragma once

#include "platform/win32.h"

namespace vantu::host {

// Dispatches the calling thread's messages until a thread message (no
// window) of kind stopMessage arrives, or WM_QUIT. The stop message ends the
// loop where it stands in the queue: WM_QUIT comes out of GetMessage only
// once no other posted message waits, so while the plug-in's workers post a
// message per packet faster than the thread dispatches them, a stop through
// WM_QUIT would wait as long as the traffic goes on.
//
// Threading: the UI thread only.
void RunMessageLoop(UINT stopMessage);

}  // namespace vantu::host
