// vantu-app: one app session from the command line. Every command runs on the
// main thread: it connects, sends at most one request, waits, prints, exits;
// monitor goes on printing what comes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <vantu/app_client.h>
#include "sim/app/app_options.h"
#include "sim/app/app_platform.h"
#include "sim/app/host_control.h"
#include "sim/app/host_locator.h"
#include "sim/explain/request_explainer.h"
#include "sim/app/trace_monitor.h"
#include "sim/ipc/live_endpoints.h"

namespace {

using namespace vantu::app;
using vantu::explain::Explanation;
using vantu::explain::ExplainRequest;

// Scripts can branch on these. 3 covers a wait that ran out, a request that was held back or would
// bring no reply, and a notification the host says it did not send. 4 covers a host that is
// absent, gone, or refuses the app, and an endpoint folder that cannot be searched.
constexpr int kExitReply = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoReply = 3;
constexpr int kExitNoHost = 4;

// Hands the exit code straight back, so a caller can report and leave in one return statement.
// Sentences go to stderr, which keeps stdout for what was asked for.
int Say(int exitCode, const std::string& sentence) {
    std::fprintf(stderr, "vantu-app: %s\n", sentence.c_str());
    return exitCode;
}

// Unless raw, one closing NUL is cut and a newline put in its place: the three bytes "{}" and NUL
// come out as "{}" and a newline. Raw output is the message byte for byte, with nothing between
// two messages.
void Print(const std::string& bytes, bool raw) {
    std::string_view text = bytes;
    if (!raw && !text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!raw) {
        std::fputc('\n', stdout);
    }
    // Through a pipe stdout is buffered in blocks; without the flush, a reader would get a message
    // long after it came.
    std::fflush(stdout);
}

// Tells on stderr of notifications the library dropped since it last looked.
void SayDropped(const AppClient& client, std::uint64_t* told) {
    // The count is a running total, and told holds how much of it has been reported: with 3 told
    // and a count of 5, the line speaks of 2.
    const AppClient::Dropped dropped = client.DroppedNotifications();
    if (dropped.count > *told) {
        std::fprintf(stderr, "vantu-app: dropped %llu notification(s) not from the host, the last from %s\n",
                     static_cast<unsigned long long>(dropped.count - *told), dropped.lastSender.c_str());
        *told = dropped.count;
    }
}

int Listen(AppClient& client, const AppOptions& options) {
    std::fprintf(stderr, "vantu-app: listening as %s\n", client.AppName().c_str());
    // Each wait lasts at most a second, so drops are told as they happen;
    // with no --timeout, they are renewed for as long as it takes.
    constexpr std::chrono::milliseconds kSlice(1000);
    using Clock = std::chrono::steady_clock;
    std::uint64_t toldDropped = 0;
    // Without --timeout the deadline is the far end of the clock, so the time left always exceeds
    // a slice and the wait below is always a full slice.
    auto deadline = options.timeoutMs ? Clock::now() + std::chrono::milliseconds(*options.timeoutMs) : Clock::time_point::max();
    for (std::uint64_t received = 0; !options.count || received < *options.count;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A timeout of 2500 ms is waited out in slices of about 1000, 1000 and 500 ms. The lower
        // bound of 0 keeps a deadline that has just passed from giving a negative wait.
        const Received message = client.WaitForNotification(std::max(std::chrono::milliseconds(0), std::min(left, kSlice)));
        SayDropped(client, &toldDropped);
        if (message) {
            Print(*message, options.raw);
            ++received;
            if (options.timeoutMs) {
                // Each message starts the timeout afresh, so it limits the silence between
                // messages and not the length of the whole run.
                deadline = Clock::now() + std::chrono::milliseconds(*options.timeoutMs);
            }
        } else if (options.timeoutMs && Clock::now() >= deadline) {
            // A slice that brings nothing is not the end by itself; only one that finishes at or
            // past the deadline is.
            return Say(kExitNoReply, "no notification came within " + std::to_string(*options.timeoutMs) + " ms");
        }
    }
    return kExitReply;
}

// The heading goes to stderr and the names to stdout, so a pipe receives one endpoint per line. A
// folder that cannot be searched ends with the no-host status.
int List() {
    const vantu::ipc::LiveEndpoints live = vantu::ipc::FindLiveEndpoints("");
    if (!live.problem.empty()) {
        return Say(kExitNoHost, live.problem);
    }
    std::fprintf(stderr, "vantu-app: %s live endpoints in %s\n", std::to_string(live.endpoints.size()).c_str(),
                 live.directory.c_str());
    for (const vantu::ipc::LiveEndpoint& endpoint : live.endpoints) {
        std::printf("%s%s\n", endpoint.name.c_str(), IsHostEndpoint(endpoint) ? "  (host)" : "");
    }
    std::fflush(stdout);
    return kExitReply;
}

// The host named by --host, else by VANTU_HOST; empty for the one live host.
std::string NamedHost(const AppOptions& options) {
    if (options.host) {
        return *options.host;
    }
    const char* fromEnvironment = std::getenv("VANTU_HOST");
    // getenv gives null for an unset variable, and a std::string must not be made from null. Unset
    // and empty therefore come out alike.
    return fromEnvironment != nullptr ? fromEnvironment : "";
}

// This process's endpoint on the host's control channel, or the exit status
// that tells why there is none.
int OpenControl(const AppOptions& options, const std::string& name, std::unique_ptr<HostControl>* control) {
    // On success *control is set and the status is 0; on failure *control is left as it was.
    // Callers start with a null pointer and test that, using the status only as their own exit
    // code.
    auto opened = HostControl::Open(name, NamedHost(options));
    if (!opened) {
        return Say(opened.error().code == ControlFault::kNoHost ? kExitNoHost : kExitFailure,
                   opened.error().message);
    }
    *control = std::move(*opened);
    return kExitReply;
}

// Bounds the wait for a control answer even when no --timeout is given. Monitor uses the option
// twice: here for the answer to its first request, and as the limit on silence afterwards, where
// leaving it out means no limit.
std::chrono::milliseconds AnswerWait(const AppOptions& options) {
    return std::chrono::milliseconds(options.timeoutMs ? *options.timeoutMs : kDefaultTimeoutMs);
}

int Monitor(const AppOptions& options, const std::string& name) {
    const bool colour = StandardOutputTakesColour();
    FollowResult result{FollowResult::End::kCount, {}};
    // Following a trace file needs neither a host nor an endpoint of this process, so the control
    // channel is opened only when no file is named.
    if (options.traceFile.empty()) {
        std::unique_ptr<HostControl> control;
        if (const int status = OpenControl(options, name, &control); !control) {
            return status;
        }
        result = FollowHost(*control, options.bodies, AnswerWait(options), options.count, options.timeoutMs, stdout,
                            colour);
    } else {
        result = FollowTrace(options.traceFile, options.count, options.timeoutMs, stdout, colour);
    }
    switch (result.end) {
        case FollowResult::End::kCount:
            return kExitReply;
        case FollowResult::End::kQuiet:
            // Reading timeoutMs without a test is sound here: both followers return kQuiet only
            // when they were given a limit.
            return Say(kExitNoReply, "nothing new " +
                                         (options.traceFile.empty() ? "from the host" : "in " + options.traceFile) +
                                         " within " + std::to_string(*options.timeoutMs) + " ms");
        case FollowResult::End::kCannotRead:
            // An unreadable trace says nothing about a host, so it leaves the switch for the
            // general failure status.
            break;
        case FollowResult::End::kHostGone:
            return Say(kExitNoHost, result.error);
    }
    return Say(kExitFailure, result.error);
}

// The running host notifies the app, and says whether the message was sent.
int Notify(const AppOptions& options, const std::string& name) {
    std::unique_ptr<HostControl> control;
    if (const int status = OpenControl(options, name, &control); !control) {
        return status;
    }
    // A reference into *control, good for as long as control lives, which is to the end of this
    // function.
    const std::string& host = control->host();
    const std::optional<std::int32_t> id =
        control->Send(vantu::control::NotifyRequest(options.notifyApp, options.notifyMessage));
    if (!id) {
        return Say(kExitNoHost,
                   "the host " + host + " did not take the request; it is not running, or has no control channel");
    }
    const HostControl::Received answered = control->Next(*id, AnswerWait(options));
    const std::optional<vantu::control::ControlAnswer> answer = vantu::control::ParseAnswer(answered.bytes);
    if (answered.kind == HostControl::Received::Kind::kHostGone) {
        return Say(kExitNoHost, "the host went away: " + host + " ended before it answered");
    }
    // Reached when the time ran out, and also when an answer came whose bytes do not parse as one.
    if (answered.kind != HostControl::Received::Kind::kAnswer || !answer) {
        return Say(kExitNoReply, "no answer from the host " + host + " within " +
                                     std::to_string(AnswerWait(options).count()) + " ms");
    }
    // The host did answer, but the notification was not sent; its own sentence gives the reason.
    if (!answer->done) {
        return Say(kExitNoReply, answer->sentence);
    }
    std::fprintf(stderr, "vantu-app: %s\n", answer->sentence.c_str());
    return kExitReply;
}

// Connects as the app: to the host given, else to the one found.
int Connect(const AppOptions& options, const std::string& name, std::unique_ptr<AppClient>* client) {
    AppClientOptions clientOptions;
    clientOptions.appName = name;
    // request sends what it is given and waits, as a tool that tests a host
    // does; the shortcuts have been checked already.
    clientOptions.checked = options.command != AppOptions::Command::kRequest;
    // --host wins over VANTU_HOST, and an empty variable counts as unset. When neither names a
    // host and the command is not listen, hostEndpoint keeps its default.
    if (options.host) {
        clientOptions.hostEndpoint = *options.host;
    } else if (const char* fromEnvironment = std::getenv("VANTU_HOST");
               fromEnvironment != nullptr && *fromEnvironment != '\0') {
        clientOptions.hostEndpoint = fromEnvironment;
    } else if (options.command == AppOptions::Command::kListen) {
        // Listening sends nothing, so no host needs to be found.
        clientOptions.hostEndpoint = "";
    }
    ConnectError kind = ConnectError::kNone;
    std::string error;
    *client = AppClient::Connect(clientOptions, &kind, &error);
    if (!*client) {
        // kind and error are read only when no client came back; kind decides between the no-host
        // status and the general one.
        return Say(kind == ConnectError::kNoHost ? kExitNoHost : kExitFailure, error);
    }
    return kExitReply;
}

// Sends the request and prints its reply; open-chat waits only until the
// host has taken it.
int SendRequest(AppClient& client, const AppOptions& options) {
    const std::string host = client.HostEndpoint();
    const std::optional<std::int32_t> id = client.SendRequest(options.url);
    if (!id) {
        return Say(kExitNoHost, "the host " + host + " did not take the request; it is not running, or not reachable");
    }
    if (options.command == AppOptions::Command::kOpenChat) {
        return kExitReply;  // the host never answers it; taken is all there is to know
    }
    const std::uint32_t timeoutMs = options.timeoutMs ? *options.timeoutMs : kDefaultTimeoutMs;
    const Received reply = client.AwaitReply(*id, std::chrono::milliseconds(timeoutMs));
    // The results with a cause of their own are told apart first; whatever else comes without a
    // reply is put down to the timeout.
    if (reply.result == VANTU_HOST_GONE) {
        return Say(kExitNoHost, "the host went away: " + host + " ended before it replied");
    }
    if (reply.result == VANTU_REFUSED_FULL || reply.result == VANTU_REFUSED_SHARE) {
        return Say(kExitNoHost, "the host " + host + " refused this app: " +
                                    (reply.result == VANTU_REFUSED_FULL
                                         ? "every place on its channel is taken, and no app holds more than its share"
                                         : "this process already holds as many connections to it as one process may"));
    }
    if (!reply) {
        return Say(kExitNoReply, "no reply from " + host + " within " + std::to_string(timeoutMs) +
                                     " ms (vantu-app explain URL tells whether one should come)");
    }
    Print(*reply, options.raw);
    return kExitReply;
}

// The order follows what each command needs: list needs no name, monitor and notify use the
// control channel, explain sends nothing, and only the rest connect an AppClient.
int Run(const AppOptions& options) {
    if (options.command == AppOptions::Command::kList) {
        return List();
    }
    // The process id keeps two runs at the same time from claiming one name: process 4242 becomes
    // 1000_vantu-app-4242.
    const std::string name = options.name ? *options.name : "1000_vantu-app-" + std::to_string(ThisProcessId());
    if (options.command == AppOptions::Command::kMonitor) {
        return Monitor(options, name);
    }
    if (options.command == AppOptions::Command::kNotify) {
        return Notify(options, name);
    }
    if (options.command == AppOptions::Command::kExplain) {
        // The sender's name is passed along because the verdict depends on it as well as on the
        // URL. The status is 0 only when a reply is foreseen.
        const Explanation explanation = ExplainRequest(options.url, name);
        std::fputs(explanation.text.c_str(), stdout);
        return explanation.outcome == Explanation::Outcome::kReply ? kExitReply : kExitNoReply;
    }
    if (options.command == AppOptions::Command::kShortcut || options.command == AppOptions::Command::kOpenChat) {
        // Waiting out the timeout would only confirm what the parser knows now.
        const Explanation explanation = ExplainRequest(options.url, name);
        // Only kIgnored stops the command. Testing for anything but kReply would also hold back
        // open-chat requests, which are worth sending although no reply follows.
        if (explanation.outcome == Explanation::Outcome::kIgnored) {
            return Say(kExitNoReply,
                       "sent nothing, since the plug-in would not answer " + options.url + ": " + explanation.reason);
        }
    }
    std::unique_ptr<AppClient> client;
    if (const int status = Connect(options, name, &client); !client) {
        return status;
    }
    if (options.command == AppOptions::Command::kListen) {
        return Listen(*client, options);
    }
    return SendRequest(*client, options);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before anything is printed, so that help, version and messages all go out under the
    // same setting.
    KeepStandardOutputBytes();
    const vantu::cli::Parsed<AppOptions> options = ParseAppOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        return Say(kExitUsage, options.error().message + " (see vantu-app --help)");
    }
    // Help and version are answered before Run, so they work with no host and no endpoint folder.
    if (options->help) {
        std::fputs(AppUsage().c_str(), stdout);
        return kExitReply;
    }
    if (options->version) {
        std::printf("%s\n", AppVersion().c_str());
        return kExitReply;
    }
    return Run(*options);
}
