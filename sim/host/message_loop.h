// The UI thread's message loop.
#pragma once

#include <atomic>

#include "platform/win32.h"

namespace vantu::host {

// Dispatches the calling thread's messages until stopAsked is set, a thread
// message (no window) of kind stopMessage arrives, or WM_QUIT. Whoever asks
// for the stop sets the flag and then posts the message, which wakes a loop
// that waits. The flag ends the loop at the next message, before those that
// wait ahead of the stop message: during a flood the plug-in's workers keep
// a message per queued packet in the queue, about a second of work under
// wine, and the stop would wait behind them. WM_QUIT comes out of GetMessage
// only once no other posted message waits, so a stop through it would wait
// as long as the traffic goes on.
//
// Threading: the UI thread only; stopAsked may be set from any thread.
void RunMessageLoop(UINT stopMessage, const std::atomic<bool>& stopAsked);

}  // namespace vantu::host
