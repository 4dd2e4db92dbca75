// Loads the plug-in by path and plays the host around it: calls its exports on
// the test's thread, pumps that thread's messages, plays apps through the
// stand-in IPC library and reads what the plug-in asked of the host.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/ipc/test_controls.h"
#include "sim/services/test_controls.h"

// What one request led to: the messages the plug-in sent while handling it and
// the host calls it made.
struct Exchange {
    std::vector<vantu::ipc::test::SentMessage> sent;
    std::vector<vantu::services::test::CallRecord> hostCalls;
};

// Threading: constructed on the test's thread, which becomes the host's UI
// thread: StartUp and ShutDown run there and Pump dispatches there. Notify may
// be called from any thread while the plug-in runs.
class PluginHarness {
public:
    // Resets the stand-in libraries and the Win32 layer's controls, then loads
    // the plug-in. The stand-in IPC library keeps what is sent in-process.
    PluginHarness();
    PluginHarness(const PluginHarness&) = delete;
    PluginHarness& operator=(const PluginHarness&) = delete;
    // Shuts the plug-in down if a test left it running, then unloads it.
    ~PluginHarness();

    std::int32_t StartUp();
    std::int32_t ShutDown();
    std::int32_t Notify(const char* appName, const char* message, std::uint32_t length) const;
    // Notifies the app 2000_clock "tick 0", "tick 1", ... up to count - 1 from
    // a thread of its own, which the caller joins.
    [[nodiscard]] std::thread NotifyTicksFromAnotherThread(int count) const;

    // Unloads the plug-in and loads it again, as a host may; whileUnloaded,
    // if given, runs between the two.
    void Reload(const std::function<void()>& whileUnloaded = nullptr);

    // Dispatches the thread's messages until done() holds or the timeout runs
    // out; returns done()'s last answer.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);

    // Sends one request from the app and waits until the plug-in has given its
    // packet back, so everything the request caused has happened. Fails the
    // test when the packet cannot be delivered or is not handled in time.
    Exchange Request(std::string_view sender, std::string_view url, std::int32_t requestId = 7);

    // The endpoint name of the first IPCStartup in the call log; empty when
    // the log holds none.
    [[nodiscard]] static std::string StartedEndpointName();

    // Count of packets the plug-in has given back since the last reset.
    [[nodiscard]] std::size_t PacketsGivenBack() const;

    // An address inside the loaded plug-in's image, to tell the plug-in's own
    // code from that of the other images in the process.
    [[nodiscard]] const void* ImageAddress() const;

    static constexpr std::chrono::milliseconds kPatience{20000};

private:
    void Load();
    void Unload();

    void* m_library = nullptr;
    std::int32_t (*m_startUp)() = nullptr;
    std::int32_t (*m_shutDown)() = nullptr;
    std::int32_t (*m_notify)(const char*, const char*, std::uint32_t) = nullptr;
    bool m_running = false;
};

// A request a handler must leave unanswered gets nothing back; a control
// request sent after it from the same app must still be answered, and only it.
// Returns the exchange of the first request.
Exchange RequestExpectingNoReply(PluginHarness& harness, std::string_view sender, std::string_view url);

// The payload as printable text, for failure messages.
std::string Printable(std::string_view bytes);
