// Tells on standard error of replies and notifications too large to send.
#pragma once

#include "sim/host/limited_log.h"
#include "sim/host/output_writer.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::host {

// Tells each kind of reply or notification that the IPC library refused for
// its size, once, while it lives: the plug-in has no one to tell.
//
// Threading: the main thread makes and destroys it; Observe runs on any
// thread, as the traffic observer does.
class RefusedSendWatch {
public:
    explicit RefusedSendWatch(OutputWriter& standardError) : m_log(standardError, 1) {}
    ~RefusedSendWatch() { m_log.Summary(); }
    RefusedSendWatch(const RefusedSendWatch&) = delete;
    RefusedSendWatch& operator=(const RefusedSendWatch&) = delete;

    void Observe(const vantu::ipc::TrafficEvent& event) noexcept;

private:
    LimitedLog m_log;
};

}  // namespace vantu::host
