/*
 * Fetches the calling thread's messages one by one and looks for a stop request after each fetch,
 * before the message is dispatched.
 */
#include "sim/host/message_loop.h"

namespace vantu::host {

void RunMessageLoop(UINT stopMessage, const std::atomic<bool>& stopAsked) {
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // WM_QUIT gives 0 and an error -1, which a plain truth test would take for a message.
        if (got == 0 || got == -1) {
            return;
        }
        if (stopAsked.load(std::memory_order_acquire) ||
            (message.hwnd == nullptr && message.message == stopMessage)) {
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace vantu::host
