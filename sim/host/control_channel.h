// The host's control channel (sim/control/control_message.h), on which
// vantu-app has the running host notify an app or attach a monitor.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/ipc.h"
#include "sim/control/control_message.h"
#include "sim/host/host_error.h"
#include "sim/host/monitor_hub.h"

namespace vantu::host {

// A channel of the IPC library on the host's endpoint, which the plug-in's
// StartUp brought up: every access check and bound of the library holds for
// it as for the plug-in's channels. A thread of its own waits on it, answers
// each request, and detaches the monitors whose endpoint went away.
//
// Threading: the main thread opens it after a StartUp that succeeded and
// destroys it before ShutDown; the destructor closes the channel, which
// wakes the thread, joins it, and closes the monitors, so that no handler
// and no send to a monitor runs after it. The handlers run on the channel's
// thread, never on the UI thread.
class ControlChannel {
public:
    struct Handlers {
        // notify <app> <message>: hands the message to the plug-in and says
        // what became of it.
        std::function<vantu::control::ControlAnswer(const std::string& app, const std::string& message)> notify;
        // A monitor attached or went: the traffic the host asks for changes.
        std::function<void()> monitorsChanged;
    };

    [[nodiscard]] static HostResult<std::unique_ptr<ControlChannel>> Open(Handlers handlers, MonitorHub& monitors);
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;
    ~ControlChannel();

private:
    ControlChannel(HCHANNEL channel, Handlers handlers, MonitorHub& monitors);
    void Serve() noexcept;
    void Handle(const SharePacket& packet);
    [[nodiscard]] vantu::control::ControlAnswer Attach(const std::string& monitor, bool bodies);

    const HCHANNEL m_channel;
    const Handlers m_handlers;
    MonitorHub& m_monitors;
    std::atomic<bool> m_stop{false};  // the main thread writes it, the channel's thread reads it
    std::thread m_thread;
};

}  // namespace vantu::host
