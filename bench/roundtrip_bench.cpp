// The round trip of a getnickname request through the plug-in, beside a bare
// echo that has the plug-in's structure and none of its work, and how long
// ShutDown takes while apps keep sending, and how round trips and throughput
// hold up as 1 to 256 apps send at once. Up to 64 apps, both also stand
// against a raw server of the same structure on the bare transport, the floor
// under any round trip of this architecture.
//
// Every party is a process of its own, as in use: this program starts copies
// of itself as the plug-in's host (it loads the plug-in from beside this
// program and runs the UI message loop), as the echo server, as the raw
// server, and as apps. The plug-in and the echo use the IPC library's
// transport between processes (sockets on Linux, named pipes on Windows) in a
// private endpoint folder; the raw server the same kind of channel without
// the library. The servers are measured in alternating rounds, so that load
// on the machine falls on all alike; each ratio is the median of the rounds'
// ratios.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_app.h"
#include "bench/bench_child.h"
#include "bench/figures.h"
#include "tests/support/echo_server.h"
#include "bench/loaded_plugin.h"
#include "bench/raw_echo.h"
#include "bench/this_process.h"
#include "bench/waiting_threads.h"
#include "tests/support/ui_thread_loop.h"
#include "sim/services/host_program_api.h"
#include "tests/support/private_folder.h"
#include "tests/support/this_process.h"

namespace {

using namespace vantu::bench;
using vantu::test::EchoServer;
using vantu::test::UiThreadLoop;
using Clock = std::chrono::steady_clock;

// One app's p99 moves from round to round on a shared machine while its p50
// holds (under wine beside one busy core of six, the plug-in's p99 was 0.59x
// to 1.47x the echo's by round, its p50 0.98x to 1.06x): a burst of load, or
// a busy core that one server's thread lands on for a while, falls on one
// server's tail. The median of nine rounds takes five such rounds to move,
// where the median of five took three.
constexpr int kRounds = 9;
constexpr std::size_t kWarmUpRequests = 200;
constexpr std::size_t kTimedRequests = 5000;
constexpr int kThroughputApps = 8;
constexpr std::chrono::milliseconds kThroughputRun{1000};
constexpr int kShutDownTrials = 7;
constexpr int kWakeJoinTrials = 15;
constexpr std::chrono::milliseconds kSendingBeforeShutDown{200};
constexpr std::chrono::seconds kStepTimeout{30};
// The one-app timing makes 2 x 5200 round trips; under wine on a loaded
// machine they took over 30 s at 1.3 to 2.4 ms each.
constexpr std::chrono::seconds kTimingTimeout{120};
// Apps connected at once, each sending its next request when the last was
// answered; every count runs against both servers in alternating rounds.
constexpr int kScaleCounts[] = {1, 8, 64, 256};
constexpr int kScaleRounds = 3;
// Each round gives every server its second in short turns that take turns
// with the other servers', so that a burst of load on the machine falls on
// all of them alike: in one-second turns, the few slowest round trips of
// one app, which make its p99, were often all one server's.
constexpr int kScaleTurnsPerRound = 5;
constexpr std::chrono::milliseconds kScaleTurn{200};
// The scale apps' hosts, by index; the raw server is measured at the counts
// whose figures have goals against it.
constexpr int kEcho = 0;
constexpr int kPlugin = 1;
constexpr int kRaw = 2;
constexpr int kRawAppsAtMost = 64;

const char kUrl[] = "app://vantu/bench/getnickname.fun?uin=10002";
const char kProfile[] =
    R"({"self": 10001, "signature": "3f9a1c7e5b2d4086a1e9c3b7d5f20e48", "contacts": [)"
    R"({"uin": 10001, "nickname": "Ada Quill"}, {"uin": 10002, "nickname": "Sam \"Sparky\" Ortiz"}]})";

std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// ---- Roles run in the child processes ----

int ServePlugin(const std::string& pluginPath, const std::string& profilePath) {
    if (const auto failure = vantu::services::LoadProfile(profilePath)) {
        std::fprintf(stderr, "roundtrip_bench: %s\n", failure->message.c_str());
        return 1;
    }
    std::string error;
    std::unique_ptr<LoadedPlugin> plugin = LoadedPlugin::Load(pluginPath, &error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "roundtrip_bench: %s\n", error.c_str());
        return 1;
    }
    UiThreadLoop loop;
    if (plugin->StartUp() == 0) {
        std::fprintf(stderr, "roundtrip_bench: the plug-in's StartUp failed\n");
        return 1;
    }
    std::cout << "ready Vantu_" << GetCurrentProcessId() << std::endl;
    loop.Run();

    // Measured here, while the apps still send, so both figures meet the same load.
    std::vector<std::int64_t> wakeJoins;
    for (int i = 0; i < kWakeJoinTrials; ++i) {
        wakeJoins.push_back(TimeWakeAndJoin(1));
    }
    const auto start = Clock::now();
    plugin->ShutDown();
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    std::cout << "shutdown " << took << " " << Median(wakeJoins) << std::endl;
    return 0;
}

int ServeEcho(const std::string& replyHex) {
    UiThreadLoop loop;
    const std::string name = "VantuEcho_" + std::to_string(GetCurrentProcessId());
    EchoServer server(name, FromHex(replyHex), "");
    if (!server.started()) {
        std::fprintf(stderr, "roundtrip_bench: the echo server could not open its channel\n");
        return 1;
    }
    std::cout << "ready " << name << std::endl;
    loop.Run();
    return 0;
}

// Modes: probe (prints the first host's reply), time (round trips to each
// host in turn), run (replies per second from one host for a while), until
// (sends to one host until its input says stop), scale (round trips to the
// host its input names, for a while, each time it is told).
int RunApp(const std::string& name, const std::string& mode, const std::string& expectedHex,
           const std::vector<std::string>& hosts) {
    std::unique_ptr<BenchApp> app = BenchApp::Connect(name, kUrl, FromHex(expectedHex));
    if (app == nullptr) {
        std::fprintf(stderr, "roundtrip_bench: app %s cannot start its IPC layer\n", name.c_str());
        return 1;
    }
    if (mode == "probe") {
        const std::optional<std::string> reply = app->Request(hosts.front());
        std::cout << "reply " << ToHex(reply.value_or(std::string())) << std::endl;
        return reply ? 0 : 1;
    }
    // Every connection is made, and its hello read, before the timing starts.
    for (std::size_t i = 0; i < (mode == "time" ? kWarmUpRequests : 1); ++i) {
        for (const std::string& host : hosts) {
            (void)app->Request(host);
        }
    }
    app->ClearTally();
    std::cout << "ready" << std::endl;
    std::string line;
    if (mode != "scale" && (!std::getline(std::cin, line) || line != "go")) {
        return 1;
    }
    if (mode == "scale") {
        // "run N": round trips to host N for a while, each one's nanoseconds
        // printed; "quit" ends.
        while (std::getline(std::cin, line) && line != "quit") {
            const std::size_t which = std::stoul(Words(line).at(1));
            std::ostringstream samples;
            samples << "samples";
            for (const std::int64_t sample : app->TimeFor(hosts.at(which), kScaleTurn)) {
                samples << " " << sample;
            }
            std::cout << samples.str() << std::endl;
        }
    } else if (mode == "time") {
        std::cout << "latency";
        for (const std::vector<std::int64_t>& samples : app->Time(hosts, kTimedRequests)) {
            std::cout << " " << Percentile(samples, 0.50) << " " << Percentile(samples, 0.99);
        }
        std::cout << std::endl;
    } else if (mode == "run") {
        const auto start = Clock::now();
        app->RunFor(hosts.front(), kThroughputRun);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::cout << "rate " << static_cast<double>(app->tally().replies) / seconds << std::endl;
    } else {
        std::atomic<bool> stop{false};
        std::thread reader([&stop] {
            std::string command;
            while (std::getline(std::cin, command) && command != "stop") {
            }
            stop.store(true);
        });
        app->RunUntil(hosts.front(), stop);
        reader.join();
    }
    const AppTally& tally = app->tally();
    // Once the host has gone, an app sending until told to stop finds no
    // replies; that is expected there.
    std::cout << "tally " << tally.replies << " " << tally.wrong << " " << (mode == "until" ? 0 : tally.missing)
              << std::endl;
    return 0;
}

// ---- The driver ----

struct Failure {
    std::string what;
};

// The next line, which must begin with the word; its words after that one.
std::vector<std::string> Expect(BenchChild& child, const std::string& word, const std::string& who,
                                std::chrono::seconds timeout = kStepTimeout) {
    try {
        return child.Expect(word, who, timeout);
    } catch (const std::runtime_error& error) {
        throw Failure{error.what()};
    }
}

void ExpectCleanTally(BenchChild& app, const std::string& who) {
    const std::vector<std::string> tally = Expect(app, "tally", who);
    if (tally.size() != 3 || tally[1] != "0" || tally[2] != "0") {
        throw Failure{who + " had wrong or missing replies: " + tally[1] + " wrong, " + tally[2] + " missing"};
    }
}

class Driver {
public:
    explicit Driver(std::string folder) : folder_(std::move(folder)) {}

    int Run() {
        pluginPath_ = vantu::test::FileBesideThisProgram(VANTUSRV_PLUGIN_FILE);
        profilePath_ = (std::filesystem::u8path(folder_) / "profile.json").u8string();
        std::ofstream(std::filesystem::u8path(profilePath_)) << kProfile;

        BenchChild plugin({"serve-plugin", pluginPath_, profilePath_});
        const std::string pluginHost = Expect(plugin, "ready", "the plug-in's host").at(0);
        BenchChild probe(AppArguments("probe", {pluginHost}));
        replyHex_ = Expect(probe, "reply", "the probe").at(0);
        BenchChild echo({"serve-echo", replyHex_});
        const std::string echoHost = Expect(echo, "ready", "the echo server").at(0);
        BenchChild raw({"serve-raw", replyHex_, folder_});
        const std::string rawHost = Expect(raw, "ready", "the raw server").at(0);
        std::printf("getnickname reply: %zu bytes (the nickname and its NUL), from both servers\n",
                    replyHex_.size() / 2);

        FigureAndBaseline p50, p99, rate;  // the plug-in's against the echo's
        for (int round = 0; round < kRounds; ++round) {
            Figures e, p;
            MeasureLatency(echoHost, pluginHost, &e, &p);
            if (round % 2 == 0) {
                e.rate = MeasureThroughput(echoHost);
                p.rate = MeasureThroughput(pluginHost);
            } else {
                p.rate = MeasureThroughput(pluginHost);
                e.rate = MeasureThroughput(echoHost);
            }
            // Each round's ratios, so that a figure's spread over the rounds
            // shows beside the median that is judged.
            std::printf("round %d: echo p50 %.1f us p99 %.1f us %.0f/s; plug-in p50 %.1f us p99 %.1f us %.0f/s; "
                        "ratios p50 %.2f p99 %.2f rate %.2f\n",
                        round + 1, e.p50 / 1e3, e.p99 / 1e3, e.rate, p.p50 / 1e3, p.p99 / 1e3, p.rate, p.p50 / e.p50,
                        p.p99 / e.p99, p.rate / e.rate);
            std::fflush(stdout);
            p50.Add(p.p50, e.p50);
            p99.Add(p.p99, e.p99);
            rate.Add(p.rate, e.rate);
        }
        for (const int apps : kScaleCounts) {
            try {
                MeasureScale(echoHost, pluginHost, rawHost, apps);
            } catch (const Failure& failure) {
                // A count the servers cannot serve shows as goals missed,
                // and the other counts are still measured.
                std::printf("%d apps: %s\n", apps, failure.what.c_str());
                const std::string at = "@" + std::to_string(apps) + "apps";
                scaleLines_.push_back({"getnickname/rate" + at, "failed", "echo/rate" + at, "-", 0.0});
                scaleLines_.push_back({"getnickname/p99" + at, "failed", "echo/p99" + at, "-", 99.0});
            }
        }
        plugin.WriteLine("quit");
        echo.WriteLine("quit");
        raw.WriteLine("quit");
        (void)Expect(plugin, "shutdown", "the plug-in's host");

        FigureAndBaseline shutDown;  // against the bare wake and join
        for (int trial = 0; trial < kShutDownTrials; ++trial) {
            const auto [took, wakeJoin] = MeasureShutDown();
            shutDown.Add(took, wakeJoin);
        }
        std::printf("ShutDown with %d apps sending, per trial (ms):", kThroughputApps);
        for (const double ns : shutDown.figures()) {
            std::printf(" %.3f", ns / 1e6);
        }
        std::printf("\n\n");

        PrintRatio("getnickname/p50", "echo/p50", p50, "%.1fus", 1e3);
        PrintRatio("getnickname/p99", "echo/p99", p99, "%.1fus", 1e3);
        PrintRatio("getnickname/8apps", "echo/8apps", rate, "%.0f/s", 1.0);
        for (const ScaleLine& line : scaleLines_) {
            PrintRatio(line.figure.c_str(), line.value, line.baseline.c_str(), line.baselineValue, line.ratio);
        }
        PrintRatio("ShutDown/8apps", "WakeAndJoinThread", shutDown, "%.3fms", 1e6);
        return 0;
    }

private:
    struct Figures {
        double p50 = 0;
        double p99 = 0;
        double rate = 0;
    };

    std::vector<std::string> AppArguments(const std::string& mode, const std::vector<std::string>& hosts) {
        const std::string name =
            "1000_bench-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(nextApp_++);
        std::vector<std::string> arguments = {"app", name, mode, replyHex_.empty() ? "-" : replyHex_};
        arguments.insert(arguments.end(), hosts.begin(), hosts.end());
        return arguments;
    }

    using Apps = std::vector<std::unique_ptr<BenchChild>>;

    // count apps in the mode, each with its connections to the hosts made.
    Apps StartApps(int count, const std::string& mode, const std::vector<std::string>& hosts,
                   const std::string& who) {
        Apps apps;
        for (int i = 0; i < count; ++i) {
            apps.push_back(std::make_unique<BenchChild>(AppArguments(mode, hosts)));
        }
        for (auto& app : apps) {
            (void)Expect(*app, "ready", who);
        }
        return apps;
    }

    // Every app gets the line before any is waited for, so that they act at
    // once.
    static void Tell(Apps& apps, const std::string& line) {
        for (auto& app : apps) {
            app->WriteLine(line);
        }
    }

    // The round trips of both servers, timed in turn by one app.
    void MeasureLatency(const std::string& echo, const std::string& plugin, Figures* e, Figures* p) {
        BenchChild app(AppArguments("time", {echo, plugin}));
        (void)Expect(app, "ready", "the timing app");
        app.WriteLine("go");
        const std::vector<std::string> latency = Expect(app, "latency", "the timing app", kTimingTimeout);
        e->p50 = std::stod(latency.at(0));
        e->p99 = std::stod(latency.at(1));
        p->p50 = std::stod(latency.at(2));
        p->p99 = std::stod(latency.at(3));
        ExpectCleanTally(app, "the timing app");
    }

    // Replies per second of one server to apps that all send at once.
    double MeasureThroughput(const std::string& host) {
        Apps apps = StartApps(kThroughputApps, "run", {host}, "a throughput app");
        Tell(apps, "go");
        double rate = 0;
        for (auto& app : apps) {
            rate += std::stod(Expect(*app, "rate", "a throughput app").at(0));
            ExpectCleanTally(*app, "a throughput app");
        }
        return rate;
    }

    // Round trips and replies per second of the servers with this many apps
    // connected and sending at once, in rounds that change which server goes
    // first; printed as the medians of each round's figures and ratios. The
    // raw server stands beside the others up to kRawAppsAtMost apps.
    void MeasureScale(const std::string& echo, const std::string& plugin, const std::string& raw, int count) {
        Apps apps = StartApps(count, "scale", {echo, plugin, raw}, "a scale app");
        const int servers = count <= kRawAppsAtMost ? 3 : 2;
        // Each figure against its baseline: the plug-in against the echo, and
        // both against the raw server when it runs.
        struct Pair {
            int server;
            int baseline;
        };
        std::vector<Pair> pairs = {{kPlugin, kEcho}};
        if (servers == 3) {
            pairs.push_back({kEcho, kRaw});
            pairs.push_back({kPlugin, kRaw});
        }
        const double seconds = kScaleTurnsPerRound * std::chrono::duration<double>(kScaleTurn).count();
        std::vector<double> figures[3][3];  // server x (p50, p99, rate)
        std::vector<double> ratios[3][3];   // pair x (p50, p99, rate)
        for (int round = 0; round < kScaleRounds; ++round) {
            double roundFigures[3][3] = {};
            std::vector<std::int64_t> roundSamples[3];
            for (int turn = 0; turn < servers * kScaleTurnsPerRound; ++turn) {
                const int server = (turn + round) % servers;
                Tell(apps, "run " + std::to_string(server));
                for (auto& app : apps) {
                    const std::vector<std::string> words = Expect(*app, "samples", "a scale app");
                    for (const std::string& word : words) {
                        roundSamples[server].push_back(std::stoll(word));
                    }
                }
            }
            for (int server = 0; server < servers; ++server) {
                const std::vector<std::int64_t>& samples = roundSamples[server];
                if (samples.empty()) {
                    throw Failure{"no round trip with " + std::to_string(count) + " apps"};
                }
                roundFigures[server][0] = static_cast<double>(Percentile(samples, 0.50));
                roundFigures[server][1] = static_cast<double>(Percentile(samples, 0.99));
                roundFigures[server][2] = static_cast<double>(samples.size()) / seconds;
            }
            for (int server = 0; server < servers; ++server) {
                for (int figure = 0; figure < 3; ++figure) {
                    figures[server][figure].push_back(roundFigures[server][figure]);
                }
            }
            for (std::size_t pair = 0; pair < pairs.size(); ++pair) {
                for (int figure = 0; figure < 3; ++figure) {
                    ratios[pair][figure].push_back(roundFigures[pairs[pair].server][figure] /
                                                   roundFigures[pairs[pair].baseline][figure]);
                }
            }
            std::printf("%d apps, round %d: echo p50 %.1f us p99 %.1f us %.0f/s; plug-in p50 %.1f us p99 %.1f us "
                        "%.0f/s",
                        count, round + 1, roundFigures[0][0] / 1e3, roundFigures[0][1] / 1e3, roundFigures[0][2],
                        roundFigures[1][0] / 1e3, roundFigures[1][1] / 1e3, roundFigures[1][2]);
            if (servers == 3) {
                std::printf("; raw p50 %.1f us p99 %.1f us %.0f/s", roundFigures[kRaw][0] / 1e3,
                            roundFigures[kRaw][1] / 1e3, roundFigures[kRaw][2]);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        Tell(apps, "quit");
        for (auto& app : apps) {
            ExpectCleanTally(*app, "a scale app");
        }
        const std::string at = "@" + std::to_string(count) + "apps";
        const char* serverNames[3] = {"echo", "getnickname", "raw"};  // by index
        const char* names[3] = {"p50", "p99", "rate"};
        for (std::size_t pair = 0; pair < pairs.size(); ++pair) {
            const int server = pairs[pair].server;
            const int baseline = pairs[pair].baseline;
            // Against the raw server, round trips only: its rate is bounded
            // by the apps' own round trips, which the figures already say.
            for (int figure = 0; figure < (baseline == kRaw ? 2 : 3); ++figure) {
                const char* format = figure == 2 ? "%.0f/s" : "%.1fus";
                const double scale = figure == 2 ? 1.0 : 1e3;
                scaleLines_.push_back({serverNames[server] + std::string("/") + names[figure] + at,
                                       Format(format, Median(figures[server][figure]) / scale),
                                       serverNames[baseline] + std::string("/") + names[figure] + at,
                                       Format(format, Median(figures[baseline][figure]) / scale),
                                       Median(ratios[pair][figure])});
            }
        }
    }

    // ShutDown's time and the bare wake-and-join's, in nanoseconds.
    std::pair<double, double> MeasureShutDown() {
        BenchChild host({"serve-plugin", pluginPath_, profilePath_});
        const std::string endpoint = Expect(host, "ready", "the plug-in's host").at(0);
        Apps apps = StartApps(kThroughputApps, "until", {endpoint}, "a sending app");
        Tell(apps, "go");
        std::this_thread::sleep_for(kSendingBeforeShutDown);
        host.WriteLine("quit");
        const std::vector<std::string> figures = Expect(host, "shutdown", "the plug-in's host");
        Tell(apps, "stop");
        for (auto& app : apps) {
            const std::vector<std::string> tally = Expect(*app, "tally", "a sending app");
            if (tally.at(1) != "0") {
                throw Failure{"a sending app had wrong replies"};
            }
        }
        return {std::stod(figures.at(0)), std::stod(figures.at(1))};
    }

    static void PrintRatio(const char* figure, const std::string& value, const char* baseline,
                           const std::string& baselineValue, double ratio) {
        std::printf("ratio %s %s %s %s %.2f\n", figure, value.c_str(), baseline, baselineValue.c_str(), ratio);
    }

    // The medians, each divided by scale and written with the format.
    static void PrintRatio(const char* figure, const char* baseline, const FigureAndBaseline& series,
                           const char* format, double scale) {
        PrintRatio(figure, Format(format, series.MedianFigure() / scale), baseline,
                   Format(format, series.MedianBaseline() / scale), series.MedianRatio());
    }

    static std::string Format(const char* format, double value) {
        char text[64];
        std::snprintf(text, sizeof(text), format, value);
        return text;
    }

    struct ScaleLine {
        std::string figure;
        std::string value;
        std::string baseline;
        std::string baselineValue;
        double ratio;
    };

    const std::string folder_;
    std::vector<ScaleLine> scaleLines_;
    std::string pluginPath_;
    std::string profilePath_;
    std::string replyHex_;
    int nextApp_ = 0;
};

int RunDriver() {
    try {
        const vantu::test::PrivateFolder folder("vantu-roundtrip");
        // Every child inherits the private endpoint folder, so no other host
        // is met. The IPC library makes it, for this user only.
        vantu::test::SetThisProcessEnvironment("VANTU_IPC_DIR", folder.IpcDir());
        return Driver(folder.path()).Run();
    } catch (const Failure& failure) {
        std::fprintf(stderr, "roundtrip_bench: %s\n", failure.what.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "roundtrip_bench: %s\n", error.what());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    vantu::test::IgnoreBrokenPipes();
    const std::vector<std::string> args = Arguments(argc, argv);
    if (args.empty()) {
        return RunDriver();
    }
    if (args[0] == "serve-plugin" && args.size() == 3) {
        return ServePlugin(args[1], args[2]);
    }
    if (args[0] == "serve-echo" && args.size() == 2) {
        return ServeEcho(args[1]);
    }
    if (args[0] == "serve-raw" && args.size() == 3) {
        return ServeRawEcho(args[2], FromHex(args[1])) ? 0 : 1;
    }
    if (args[0] == "app" && args.size() >= 5) {
        return RunApp(args[1], args[2], args[3], std::vector<std::string>(args.begin() + 4, args.end()));
    }
    std::fprintf(stderr, "usage: roundtrip_bench (the other forms are its own children)\n");
    return 2;
}
