#include "tests/support/ui_thread_loop.h"

#include <iostream>
#include <string>

namespace vantu::test {
namespace {

constexpr UINT kQuitMessage = WM_USER + 0x200;

}  // namespace

UiThreadLoop::UiThreadLoop() {
    // The queue must exist before the reader can post to it.
    MSG message;
    (void)PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    uiThread_ = GetCurrentThreadId();
    reader_ = std::thread([ui = uiThread_] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
        }
        (void)PostThreadMessageW(ui, kQuitMessage, 0, 0);  // the loop is there until this arrives
    });
}

UiThreadLoop::~UiThreadLoop() { reader_.join(); }

void UiThreadLoop::Run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == kQuitMessage) {
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace vantu::test
