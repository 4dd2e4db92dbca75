// vantu-app's side of a running host's control channel
// (sim/control/control_message.h): notify an app, attach a monitor.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "host/ipc.h"
#include "sim/base/error.h"
#include "sim/control/control_message.h"

namespace vantu::app {

enum class ControlFault {
    kIpc,     // this process's IPC layer, or its channel, could not start
    kNoHost,  // no host was found, or the one named is not live
};
using ControlError = vantu::base::Error<ControlFault>;

// This process's endpoint under the app's name with one channel, the
// control channel, toward one host. Only the host's messages count: anything
// another endpoint sends there is dropped.
//
// Threading: one thread makes it, calls it and destroys it.
class HostControl {
public:
    // Starts the IPC layer under name and opens the channel; host is the
    // host's endpoint, or empty for the one live host of the endpoint folder.
    [[nodiscard]] static vantu::base::Result<std::unique_ptr<HostControl>, ControlFault> Open(
        const std::string& name, const std::string& host);
    HostControl(const HostControl&) = delete;
    HostControl& operator=(const HostControl&) = delete;
    ~HostControl();

    [[nodiscard]] const std::string& host() const noexcept { return m_host; }

    // What came from the host.
    struct Received {
        enum class Kind {
            kAnswer,    // the answer to the request awaited
            kLine,      // a new message: a trace line, or a last answer (a cut-off)
            kNothing,   // nothing within the time
            kHostGone,  // the host's endpoint went away
        };
        Kind kind = Kind::kNothing;
        std::string bytes;
    };

    // Sends a request; its identifier, or nullopt when the host did not take
    // it (it is not running, or has no control channel).
    [[nodiscard]] std::optional<std::int32_t> Send(const std::string& request);
    // Waits up to the time for the answer to the request, or for the next
    // message of the host when id is 0. Messages that come while an answer
    // is awaited are kept, in order, for the next calls with id 0.
    [[nodiscard]] Received Next(std::int32_t id, std::chrono::milliseconds timeout);

private:
    HostControl(HCHANNEL channel, std::string host) : m_channel(channel), m_host(std::move(host)) {}

    const HCHANNEL m_channel;
    const std::string m_host;
    std::deque<std::string> m_early;
};

}  // namespace vantu::app
