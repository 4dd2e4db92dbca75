// vantu-host: loads the plug-in and drives it as the messaging client does.
// The main thread is the UI thread: it calls StartUp and ShutDown and pumps
// the messages that the plug-in's windows receive. Commands arrive on a
// reader thread, stop requests on another; both reach the UI thread only
// through a posted thread message.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <optional>
#include <vector>

#include "platform/win32.h"
#include "sim/host/command_reader.h"
#include "sim/host/host_command.h"
#include "sim/host/host_options.h"
#include "sim/host/limited_log.h"
#include "sim/host/message_loop.h"
#include "sim/host/output_file.h"
#include "sim/host/output_writer.h"
#include "sim/host/plugin_library.h"
#include "sim/host/stop_signals.h"
#include "sim/host/traffic_trace.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/startup_problem.h"
#include "sim/ipc/traffic_observer.h"
#include "sim/services/host_state.h"

namespace {

using namespace vantu::host;

// A thread message (no window) that asks the UI thread to leave its loop.
constexpr UINT kStopMessage = WM_USER + 0x100;

constexpr int kExitStopped = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
// What a reader that stops reading leaves queued for it at most.
constexpr std::size_t kMaxQueuedOutputBytes = 1u << 20;
// How long the host waits at its end for readers to take what is queued.
constexpr std::chrono::milliseconds kFinishOutputsWait{300};

// The host's standard output and standard error, each written by a thread of
// its own (see OutputWriter), so that a reader that stops reading, or goes
// away, never holds up the UI thread or the host's stop. Standard output
// carries the fixed lines that scripts read, so its drops are told on
// standard error: the first at once, the count at the end.
//
// Threading: the main thread makes it and calls Finish; Say and Warn may be
// called from any thread.
class HostOutputs {
public:
    HostOutputs()
        : m_error(kStandardError, false, kMaxQueuedOutputBytes,
                  [](std::uint64_t dropped) {
                      return "vantu-host: " + std::to_string(dropped) +
                             " lines were dropped here, as standard error was not read in time";
                  }),
          m_output(kStandardOutput, false, kMaxQueuedOutputBytes, nullptr) {}
    HostOutputs(const HostOutputs&) = delete;
    HostOutputs& operator=(const HostOutputs&) = delete;

    [[nodiscard]] OutputWriter& StandardError() noexcept { return m_error; }

    void Say(const std::string& line) noexcept {
        if (!m_output.WriteLine(line) && !m_outputDropTold.exchange(true)) {
            Warn(m_output.ReaderGone() ? "standard output's reader went away; its lines are no longer written"
                                       : "standard output is not read in time; its lines are dropped and counted");
        }
    }
    void Warn(const std::string& sentence) noexcept {
        try {
            m_error.WriteLine("vantu-host: " + sentence);
        } catch (...) {
            // Out of memory: the line is lost, the host goes on.
        }
    }
    // The stop's deadline, which the trace shares.
    void FinishBy(std::chrono::steady_clock::time_point deadline) noexcept { m_deadline = deadline; }
    // Gives both until the deadline (by default kFinishOutputsWait from now)
    // to take what is queued; the count of standard output's drops goes on
    // standard error first.
    void Finish() noexcept {
        const auto deadline = m_deadline.value_or(std::chrono::steady_clock::now() + kFinishOutputsWait);
        static_cast<void>(m_output.Finish(deadline));
        if (const std::uint64_t dropped = m_output.DroppedLines(); dropped != 0) {
            Warn(std::to_string(dropped) + " lines of standard output were not written");
        }
        static_cast<void>(m_error.Finish(deadline));
    }

private:
    OutputWriter m_error;
    OutputWriter m_output;
    std::atomic<bool> m_outputDropTold{false};
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

int Fail(HostOutputs& outputs, const std::string& sentence) {
    outputs.Warn(sentence);
    return kExitFailure;
}

bool OpenStore(const HostOptions& options, HostOutputs& outputs, std::string* error) {
#if defined(_WIN32)
    // This build has no SQLite: the store is the one in memory (see --help),
    // and the options refuse --store.
    static_cast<void>(options);
    static_cast<void>(outputs);
    static_cast<void>(error);
    return true;
#else
    const std::string path = options.storePath ? *options.storePath : vantu::services::DefaultStorePath();
    if (path.empty()) {
        outputs.Warn(
            "neither XDG_DATA_HOME nor HOME gives a folder for the store, so values are kept in memory only; "
            "pass --store FILE to keep them");
        return true;
    }
    return vantu::services::OpenStoreFile(path, error);
#endif
}

// How many failures with the same operation and message are written out.
constexpr unsigned kStoreFailuresShown = 3;

// Writes each store failure on stderr while it lives; the app's reply only
// says false, so this is where the user learns why.
class StoreFailureWatch {
public:
    explicit StoreFailureWatch(OutputWriter& standardError) : m_log(standardError, kStoreFailuresShown) {
        vantu::services::SetStoreFailureObserver([this](const vantu::services::StoreFailure& failure) {
            const std::string what = std::string("store ") + failure.operation + " failed";
            m_log.Write(what + ": " + failure.message, what + " for app " + std::to_string(failure.appNumber) +
                                                           ", field \"" + PrintableText(failure.field) +
                                                           "\": " + failure.message);
        });
    }
    ~StoreFailureWatch() {
        vantu::services::SetStoreFailureObserver({});
        m_log.Summary();
    }
    StoreFailureWatch(const StoreFailureWatch&) = delete;
    StoreFailureWatch& operator=(const StoreFailureWatch&) = delete;

private:
    LimitedLog m_log;
};

// Tells on stderr each kind of reply or notification that the IPC library
// refused for its size, once, while it lives: the plug-in has no one to tell.
class RefusedSendWatch {
public:
    explicit RefusedSendWatch(OutputWriter& standardError) : m_log(standardError, 1) {}
    ~RefusedSendWatch() { m_log.Summary(); }
    RefusedSendWatch(const RefusedSendWatch&) = delete;
    RefusedSendWatch& operator=(const RefusedSendWatch&) = delete;

    // Any thread, as the traffic observer runs.
    void Observe(const vantu::ipc::TrafficEvent& event) noexcept {
        if (event.kind != vantu::ipc::TrafficEvent::Kind::kNotSent || event.reason != vantu::ipc::DropReason::kTooLarge) {
            return;
        }
        const std::string what = event.isResponse ? "reply" : event.channelType == kNotifyChannelType
                                                                  ? "notification"
                                                                  : "message";
        const std::string cause = what + " over the payload limit of " + std::to_string(vantu::ipc::kMaxPayloadBytes) +
                                  " bytes";
        try {
            m_log.Write(cause, "a " + what + " to " + std::string(event.peer) + " was not sent: its " +
                                   std::to_string(event.length) + " bytes are over the payload limit of " +
                                   std::to_string(vantu::ipc::kMaxPayloadBytes) + " bytes");
        } catch (...) {
            // Out of memory: the line is lost, the host goes on.
        }
    }

private:
    LimitedLog m_log;
};

// The IPC library's one traffic observer while it lives: hands each event to
// the refused-send watch and, with --trace, to the trace. Without a trace it
// asks for drops only, so the rest of the traffic costs nothing. Both must
// outlive it; on destruction no call into them is still running.
//
// Threading: the main thread makes and destroys it; OnTraffic runs on any.
class TrafficWatch {
public:
    TrafficWatch(RefusedSendWatch& refusedSends, TrafficTrace* trace) : m_refusedSends(refusedSends), m_trace(trace) {
        vantu::ipc::SetTrafficObserver(&TrafficWatch::OnTraffic, this,
                                     trace != nullptr ? vantu::ipc::TrafficInterest::kEverything
                                                      : vantu::ipc::TrafficInterest::kDropsOnly);
    }
    ~TrafficWatch() { vantu::ipc::SetTrafficObserver(nullptr, nullptr); }
    TrafficWatch(const TrafficWatch&) = delete;
    TrafficWatch& operator=(const TrafficWatch&) = delete;

private:
    static void OnTraffic(const vantu::ipc::TrafficEvent& event, void* context) noexcept {
        auto* watch = static_cast<TrafficWatch*>(context);
        watch->m_refusedSends.Observe(event);
        if (watch->m_trace != nullptr) {
            watch->m_trace->Observe(event);
        }
    }

    RefusedSendWatch& m_refusedSends;
    TrafficTrace* const m_trace;
};

// Store writes fail from now on, so a long setappconfig that the UI thread is
// in ends at its next field and the loop sees the stop message soon.
void RequestStop(DWORD uiThread, HostOutputs& outputs) {
    vantu::services::StopStoreWrites();
    if (!PostThreadMessageW(uiThread, kStopMessage, 0, 0)) {
        outputs.Warn("could not ask the UI thread to stop");
    }
}

int RunHost(const HostOptions& options, HostOutputs& outputs, StopSignals& signals) {
    std::string error;

    if (options.profilePath && !vantu::services::LoadProfile(*options.profilePath, &error)) {
        return Fail(outputs, error);
    }
    if (!OpenStore(options, outputs, &error)) {
        return Fail(outputs, error);
    }
    const StoreFailureWatch storeFailures(outputs.StandardError());
    RefusedSendWatch refusedSends(outputs.StandardError());
    std::unique_ptr<TrafficTrace> trace;
    if (options.tracePath) {
        trace = TrafficTrace::Open(*options.tracePath, outputs.StandardError(), &error);
        if (!trace) {
            return Fail(outputs, error);
        }
    }
    // Observes from before StartUp to after ShutDown, so no traffic is missed.
    const TrafficWatch traffic(refusedSends, trace.get());
    std::unique_ptr<PluginLibrary> plugin = PluginLibrary::Load(options.pluginPath, &error);
    if (!plugin) {
        return Fail(outputs, error);
    }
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
    outputs.Say("ready Vantu_" + std::to_string(GetCurrentProcessId()));

    signals.Start([uiThread, &outputs] { RequestStop(uiThread, outputs); });
    const PluginLibrary& loaded = *plugin;
    std::unique_ptr<CommandReader> commands = CommandReader::Start(
        [&loaded, &outputs, uiThread](const HostCommand& command) {
            switch (command.kind) {
                case HostCommand::Kind::kNotify:
                    loaded.Notify(command.app, command.message);
                    break;
                case HostCommand::Kind::kQuit:
                    RequestStop(uiThread, outputs);
                    break;
                case HostCommand::Kind::kInvalid:
                    outputs.Warn(command.error);
                    break;
                case HostCommand::Kind::kNone:
                    break;
            }
        },
        &error);
    if (!commands) {
        outputs.Warn(error + "; stopping");
        RequestStop(uiThread, outputs);
    }

    RunMessageLoop(kStopMessage);

    // No Notify may run while ShutDown does: the reader is joined first.
    commands.reset();
    signals.Stop();
    const auto shutDownStart = std::chrono::steady_clock::now();
    plugin->ShutDown();
    const auto shutDownTime = std::chrono::steady_clock::now() - shutDownStart;
    vantu::services::SetChatObserver({});
    plugin.reset();
    char took[64];
    std::snprintf(took, sizeof took, "ShutDown took %.1f ms",
                  std::chrono::duration<double, std::milli>(shutDownTime).count());
    outputs.Warn(took);
    outputs.Say("stopped");
    // One deadline for every output, so that stuck readers add up to no more.
    const auto deadline = std::chrono::steady_clock::now() + kFinishOutputsWait;
    if (trace) {
        trace->Finish(deadline);
    }
    outputs.FinishBy(deadline);
    return kExitStopped;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Exact bytes and LF line ends, as on POSIX, rather than text mode's CR LF:
    // --raw promises the reply's bytes, and scripts read the lines alike.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::string error;
    const std::optional<HostOptions> options =
        ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "vantu-host: %s (see vantu-host --help)\n", error.c_str());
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
    const std::unique_ptr<StopSignals> signals = StopSignals::Install(&error);
    if (!signals) {
        std::fprintf(stderr, "vantu-host: %s\n", error.c_str());
        return kExitFailure;
    }
    int status;
    {
        HostOutputs outputs;
        status = RunHost(*options, outputs, *signals);
        outputs.Finish();
    }
    return status;
}
