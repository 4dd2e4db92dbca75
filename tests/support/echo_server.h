// The bare echo, the baseline of the round-trip benchmark and of the hostile
// run: the plug-in's structure with nothing of its work. One thread waits on a request channel and posts a window message for
// each packet; the UI thread fetches the packet and responds with fixed bytes
// to those whose payload begins with the answered prefix (all, when empty),
// as the plug-in answers only URLs of its own.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "host/ipc.h"
#include "platform/win32.h"

namespace vantu::test {

// Threading: constructed and destroyed on the UI thread, which also runs the
// window procedure and so every fetch and response. The waiting thread only
// waits and posts. stop_ is written by the UI thread and read by the waiting
// thread.
class EchoServer {
public:
    // Starts the IPC layer under the name and opens channel type 1; check
    // started() before use.
    EchoServer(const std::string& endpointName, std::string reply, std::string answeredPrefix);
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    ~EchoServer();

    [[nodiscard]] bool started() const noexcept { return channel_ != nullptr && window_ != nullptr; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Respond();

    const std::string reply_;
    const std::string answeredPrefix_;
    bool layerUp_ = false;
    HCHANNEL channel_ = nullptr;
    HWND window_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread waiter_;
};

}  // namespace vantu::test
