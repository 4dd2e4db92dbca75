/*
 * Answers packets on a request channel with a fixed reply, using two threads. The waiting thread
 * turns a packet event into a posted window message, and the window procedure finds the server
 * through the window's user data and calls Respond on the UI thread. That thread must therefore
 * pump messages, or nothing is answered. Teardown joins the waiting thread before the channel and
 * window it uses are destroyed.
 */
#include "tests/support/echo_server.h"

#include <string_view>
#include <utility>

namespace vantu::test {
namespace {

constexpr const WCHAR* kClassName = VANTU_WIDE("VantuBenchEchoWindow");
constexpr UINT kPacketMessage = 3007;
// Bounds one wait, so the waiting thread looks at stop_ again even when no packet comes.
constexpr std::uint32_t kWaitTimeoutMs = 1000;

}  // namespace

EchoServer::EchoServer(const std::string& endpointName, std::string reply, std::string answeredPrefix)
    : reply_(std::move(reply)), answeredPrefix_(std::move(answeredPrefix)) {
    layerUp_ = IPCStartup(endpointName.c_str());
    if (!layerUp_) {
        return;
    }
    channel_ = ChannelCreate(kRequestChannelType);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &EchoServer::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    (void)RegisterClassExW(&windowClass);  // a failure shows as no window
    window_ = CreateWindowExW(0, kClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                              nullptr);
    if (!started()) {
        return;
    }
    // Messages sent while the window was being created found no pointer here, hence the null check
    // in WindowProc. It is set before the thread starts, so the first packet message finds the
    // server.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    waiter_ = std::thread([this] {
        while (!stop_.load()) {
            if (ChannelWaitForEvent(channel_, kWaitTimeoutMs) == kChannelEventPacket) {
                (void)PostMessageW(window_, kPacketMessage, 0, 0);  // the window lives until the thread is joined
            }
        }
    });
}

EchoServer::~EchoServer() {
    if (channel_ != nullptr) {
        ChannelClose(channel_);
    }
    stop_.store(true);
    if (waiter_.joinable()) {
        waiter_.join();
    }
    if (channel_ != nullptr) {
        ChannelDestroy(channel_);
    }
    if (window_ != nullptr) {
        // DestroyWindow still sends messages to WindowProc; with the pointer cleared they go to
        // the default handling alone.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (layerUp_) {
        (void)IPCTryCleanup();  // the process ends next
    }
}

LRESULT CALLBACK EchoServer::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* server = reinterpret_cast<EchoServer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (server != nullptr && message == kPacketMessage) {
        server->Respond();
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Takes at most one packet for each posted message, and a message that finds none is ignored.
void EchoServer::Respond() {
    SharePacket* packet = ChannelGetRecvPacket(channel_);
    if (packet == nullptr) {
        return;
    }
    const std::string_view payload(reinterpret_cast<const char*>(packet->payload), packet->payloadLength);
    // substr stops at the payload's end, so a payload shorter than the prefix compares unequal.
    if (payload.substr(0, answeredPrefix_.size()) == answeredPrefix_) {
        (void)ChannelSendResponse(channel_, packet->senderName, reply_.data(),
                                  static_cast<std::uint32_t>(reply_.size()), packet->requestId);  // as the plug-in
    }
    // Unanswered packets are given back too. This comes after the response, which still reads the
    // packet's sender name and request id.
    DestroySharePacket(packet);
}

}  // namespace vantu::test
