// vantu-host: loads the plug-in and drives it as the messaging client does.
// The main thread is the UI thread: it calls StartUp and ShutDown and pumps
// the messages that the plug-in's windows receive. Commands arrive on a
// reader thread, stop requests on another; both reach the UI thread only
// through a posted thread message.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "sim/host/app_notifier.h"
#include "sim/host/command_reader.h"
#include "sim/host/control_channel.h"
#include "sim/host/host_command.h"
#include "sim/host/host_options.h"
#include "sim/host/host_outputs.h"
#include "sim/host/install_layout.h"
#include "sim/host/message_loop.h"
#include "sim/host/monitor_hub.h"
#include "sim/host/output_file.h"
#include "sim/host/plugin_library.h"
#include "sim/host/refused_send_watch.h"
#include "sim/host/stop_signals.h"
#include "sim/host/store_failure_watch.h"
#include "sim/host/traffic_trace.h"
#include "sim/host/traffic_watch.h"
#include "sim/ipc/startup_problem.h"
#include "sim/services/host_program_api.h"

namespace {

using namespace vantu::host;

// A thread message (no window) that asks the UI thread to leave its loop,
// and the flag that ends the loop before the messages queued ahead of it.
constexpr UINT kStopMessage = WM_USER + 0x100;
std::atomic<bool> g_stopAsked{false};

constexpr int kExitStopped = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Fail(HostOutputs& outputs, const std::string& sentence) {
    outputs.Warn(sentence);
    return kExitFailure;
}

// The profile the host serves: --profile, else the example profile
// installed beside the program, else none.
struct ChosenProfile {
    std::optional<std::string> path;
    // Without --profile: which profile the host serves, told once it is
    // ready, so that no refusal before it is more than its one line.
    std::string note;
};

ChosenProfile ChooseProfile(const HostOptions& options) {
    if (options.profilePath) {
        return {options.profilePath, {}};
    }
    std::optional<std::string> example = FindExampleProfile();
    std::string note = example ? "serving the example profile " + *example + "; --profile FILE serves another"
                               : "no --profile given and no example profile installed beside this program: the "
                                 "signed-in user has no number, names or contacts; pass --profile FILE";
    return {std::move(example), std::move(note)};
}

// The profile and the store, which the plug-in finds ready at its StartUp.
std::optional<std::string> LoadUserData(const HostOptions& options, const ChosenProfile& profile,
                                        HostOutputs& outputs) {
    if (profile.path) {
        if (const auto failure = vantu::services::LoadProfile(*profile.path)) {
            return failure->message;
        }
    }
    return OpenChosenStore(options, [&outputs](const std::string& sentence) { outputs.Warn(sentence); });
}

// Store writes fail from now on, so a long setappconfig that the UI thread is
// in ends at its next field and the loop sees the stop message soon.
void RequestStop(DWORD uiThread, HostOutputs& outputs) {
    vantu::services::StopStoreWrites();
    g_stopAsked.store(true, std::memory_order_release);
    if (!PostThreadMessageW(uiThread, kStopMessage, 0, 0)) {
        outputs.Warn("could not ask the UI thread to stop");
    }
}

// Runs the message loop until a stop request, a quit command or a reader that
// cannot start asks the UI thread to stop; then no reader or watcher is left
// to call into the plug-in.
void ServeUntilStopped(const PluginLibrary& plugin, HostOutputs& outputs, StopSignals& signals, DWORD uiThread,
                       TrafficWatch& traffic, MonitorHub& monitors) {
    signals.Start([uiThread, &outputs] { RequestStop(uiThread, outputs); });
    // Without it the host still serves its apps: only vantu-app notify and
    // monitor cannot reach it.
    HostResult<std::unique_ptr<ControlChannel>> control = ControlChannel::Open(
        {[&plugin](const std::string& app, const std::string& message) {
             return NotifyApp(plugin, app, message).answer;
         },
         [&traffic] { traffic.Refresh(); }},
        monitors);
    if (!control) {
        outputs.Warn(control.error().message);
    }
    HostResult<std::unique_ptr<CommandReader>> commands =
        CommandReader::Start([&plugin, &outputs, uiThread](const HostCommand& command) {
            switch (command.kind) {
                case HostCommand::Kind::kNotify: {
                    const NotifyOutcome outcome = NotifyApp(plugin, command.app, command.message);
                    if (!outcome.answer.done && !outcome.toldElsewhere) {
                        outputs.Warn(outcome.answer.sentence);
                    }
                    break;
                }
                case HostCommand::Kind::kQuit:
                    RequestStop(uiThread, outputs);
                    break;
                case HostCommand::Kind::kInvalid:
                    outputs.Warn(command.error);
                    break;
                case HostCommand::Kind::kNone:
                    break;
            }
        });
    if (!commands) {
        outputs.Warn(commands.error().message + "; stopping");
        RequestStop(uiThread, outputs);
    }

    RunMessageLoop(kStopMessage, g_stopAsked);

    // No Notify may run while ShutDown does: the reader and the control
    // channel's thread are joined first.
    if (commands) {
        commands->reset();
    }
    if (control) {
        control->reset();
    }
    signals.Stop();
}

// Calls ShutDown, says how long it took, and unloads the plug-in.
void ShutDownAndUnload(std::unique_ptr<PluginLibrary> plugin, HostOutputs& outputs) {
    const auto shutDownStart = std::chrono::steady_clock::now();
    plugin->ShutDown();
    const auto shutDownTime = std::chrono::steady_clock::now() - shutDownStart;
    vantu::services::SetChatObserver({});
    plugin.reset();
    char took[64];
    std::snprintf(took, sizeof took, "ShutDown took %.1f ms",
                  std::chrono::duration<double, std::milli>(shutDownTime).count());
    outputs.Warn(took);
}

int RunPlugin(const HostOptions& options, const ChosenProfile& profile, HostOutputs& outputs, StopSignals& signals,
              TrafficTrace* trace, TrafficWatch& traffic, MonitorHub& monitors) {
    const HostResult<std::string> pluginPath = options.pluginPath ? *options.pluginPath : FindInstalledPlugin();
    if (!pluginPath) {
        return Fail(outputs, pluginPath.error().message);
    }
    HostResult<std::unique_ptr<PluginLibrary>> loaded = PluginLibrary::Load(*pluginPath);
    if (!loaded) {
        return Fail(outputs, loaded.error().message);
    }
    std::unique_ptr<PluginLibrary> plugin = std::move(*loaded);
    vantu::services::SetChatObserver([&outputs](std::uint32_t uin) { outputs.Say("chat " + std::to_string(uin)); });

    // Makes sure the UI thread has a message queue before anyone posts to it.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD uiThread = GetCurrentThreadId();

    if (plugin->StartUp() == 0) {
        // ShutDown is what the host does after a failed StartUp as well: it
        // only lets the IPC library clean up.
        plugin->ShutDown();
        vantu::services::SetChatObserver({});
        const std::string problem = vantu::ipc::LastStartupProblem();
        return Fail(outputs, "the plug-in's StartUp failed: " +
                                 (problem.empty() ? std::string("the IPC layer could not be started") : problem));
    }
    if (!profile.note.empty()) {
        outputs.Warn(profile.note);
    }
    outputs.Say("ready Vantu_" + std::to_string(GetCurrentProcessId()));
    ServeUntilStopped(*plugin, outputs, signals, uiThread, traffic, monitors);
    ShutDownAndUnload(std::move(plugin), outputs);
    outputs.Say("stopped");
    // One deadline for every output, so that stuck readers add up to no more.
    const auto deadline = std::chrono::steady_clock::now() + HostOutputs::kFinishOutputsWait;
    if (trace != nullptr) {
        trace->Finish(deadline);
    }
    outputs.FinishBy(deadline);
    return kExitStopped;
}

// What watches the plug-in from before its StartUp to after its ShutDown, so
// that no traffic and no store failure is missed, around the plug-in's run.
int RunHost(const HostOptions& options, HostOutputs& outputs, StopSignals& signals) {
    const ChosenProfile profile = ChooseProfile(options);
    if (const std::optional<std::string> problem = LoadUserData(options, profile, outputs)) {
        return Fail(outputs, *problem);
    }
    const StoreFailureWatch storeFailures(outputs.StandardError());
    RefusedSendWatch refusedSends(outputs.StandardError());
    std::unique_ptr<TrafficTrace> trace;
    if (options.tracePath) {
        HostResult<std::unique_ptr<TrafficTrace>> opened =
            TrafficTrace::Open(*options.tracePath, outputs.StandardError());
        if (!opened) {
            return Fail(outputs, opened.error().message);
        }
        trace = std::move(*opened);
    }
    MonitorHub monitors([&outputs](const std::string& sentence) { outputs.Warn(sentence); });
    const std::unique_ptr<TrafficTrace> monitorFeed = TrafficTrace::ForMonitors(monitors);
    TrafficWatch traffic(refusedSends, trace.get(), *monitorFeed, monitors);
    return RunPlugin(options, profile, outputs, signals, trace.get(), traffic, monitors);
}

}  // namespace

int main(int argc, char** argv) {
    KeepStandardOutputBytes();
    const vantu::cli::Parsed<HostOptions> options = ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fprintf(stderr, "vantu-host: %s (see vantu-host --help)\n", options.error().message.c_str());
        return kExitUsage;
    }
    if (options->help) {
        std::fputs(HostUsage().c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("%s\n", HostVersion().c_str());
        return 0;
    }
    IgnoreBrokenPipe();
    // Installed before any other thread starts (the output writers, the
    // trace's, the plug-in's), so that those leave the signals to the
    // watcher, and before StartUp, so that a stop request during start-up is
    // kept and ends the host cleanly once it runs.
    const HostResult<std::unique_ptr<StopSignals>> signals = StopSignals::Install();
    if (!signals) {
        std::fprintf(stderr, "vantu-host: %s\n", signals.error().message.c_str());
        return kExitFailure;
    }
    int status;
    {
        HostOutputs outputs;
        status = RunHost(*options, outputs, **signals);
        outputs.Finish();
    }
    return status;
}
