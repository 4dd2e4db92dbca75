// Notifying an app through the plug-in, for the host's standard input and its
// control channel alike.
#pragma once

#include <string>

#include "sim/control/control_message.h"
#include "sim/host/plugin_library.h"

namespace vantu::host {

struct NotifyOutcome {
    // Done when the IPC library took the notification for the app.
    vantu::control::ControlAnswer answer;
    // The host's standard error has told of it already (a message over the
    // payload limit, which the refused-send watch tells once per kind).
    bool toldElsewhere = false;
};

// Calls the plug-in's Notify, which answers nothing, on this thread, and
// learns from the IPC library what became of the message: sent, or dropped
// and why, or not sent as no endpoint holds the name. Any thread but the UI
// thread, while the plug-in runs and a TrafficWatch lives.
[[nodiscard]] NotifyOutcome NotifyApp(const PluginLibrary& plugin, const std::string& app, const std::string& message);

}  // namespace vantu::host
