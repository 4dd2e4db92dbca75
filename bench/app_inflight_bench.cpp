// One app with 16 requests in flight beside 16 apps with one each, through
// the app library against vantu-host: the replies per second and the p99 of
// the round trips, in alternating rounds, so that load on the machine falls
// on both alike. And how long closing an app takes while 8 of its threads
// wait, beside waking and joining 8 bare waiting threads.
//
// An app is a process (the IPC layer is one per process), so this program
// starts copies of itself as the apps, and the host program from beside
// itself.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vantu/app.h>
#include "bench/bench_child.h"
#include "bench/figures.h"
#include "bench/this_process.h"
#include "bench/waiting_threads.h"
#include "tests/support/host_starter.h"
#include "tests/support/private_folder.h"
#include "tests/support/this_process.h"

namespace {

using vantu::bench::BenchChild;
using vantu::bench::Median;
using vantu::bench::Percentile;
using Clock = std::chrono::steady_clock;

constexpr int kInFlight = 16;
constexpr int kRounds = 9;
constexpr std::chrono::milliseconds kRun{2000};
constexpr int kCloseWaiters = 8;
constexpr int kCloseTrials = 9;
constexpr std::chrono::seconds kStepTimeout{60};

const char kUrl[] = "app://vantu/bench/getnickname.fun?uin=10002";
const char kReply[] = "Sam \"Sparky\" Ortiz";
const char kProfile[] =
    R"({"self": 10001, "signature": "3f9a1c7e5b2d4086a1e9c3b7d5f20e48", "contacts": [)"
    R"({"uin": 10001, "nickname": "Ada Quill"}, {"uin": 10002, "nickname": "Sam \"Sparky\" Ortiz"}]})";

// ---- Roles run in the child processes ----

vantu_app* OpenApp(const std::string& name, const std::string& host) {
    char why[VANTU_APP_MESSAGE_CAPACITY];
    vantu_app* app = nullptr;
    if (vantu_app_open(name.c_str(), host.c_str(), &app, why, sizeof why) != VANTU_OK) {
        throw std::runtime_error(std::string("the app cannot open: ") + why);
    }
    return app;
}

// threads threads, each asking for a nickname again as soon as its reply
// came, from the "go" on standard input for the run's time; then one line
// "done WRONG" and one "rtt" line of every round trip in microseconds.
int RunAsker(const std::string& name, const std::string& host, int threads) {
    vantu_app* app = OpenApp(name, host);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") {
        vantu_app_close(app);
        return 1;
    }
    std::vector<std::vector<std::int64_t>> rtts(static_cast<std::size_t>(threads));
    std::atomic<std::uint64_t> wrong{0};
    const auto until = Clock::now() + kRun;
    std::vector<std::thread> askers;
    for (int i = 0; i < threads; ++i) {
        askers.emplace_back([&, i] {
            while (Clock::now() < until) {
                char* reply = nullptr;
                size_t length = 0;
                const auto start = Clock::now();
                const vantu_result result = vantu_app_request(app, kUrl, sizeof kUrl - 1, 30000, &reply, &length);
                const auto took = Clock::now() - start;
                if (result != VANTU_OK || length != sizeof kReply || std::memcmp(reply, kReply, length) != 0) {
                    ++wrong;
                } else {
                    rtts[static_cast<std::size_t>(i)].push_back(
                        std::chrono::duration_cast<std::chrono::microseconds>(took).count());
                }
                vantu_app_free(reply);
            }
        });
    }
    for (std::thread& asker : askers) {
        asker.join();
    }
    vantu_app_close(app);
    std::printf("done %llu\nrtt", static_cast<unsigned long long>(wrong.load()));
    for (const auto& thread : rtts) {
        for (const std::int64_t us : thread) {
            std::printf(" %lld", static_cast<long long>(us));
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

// Closes an app while 8 threads wait for requests that get no reply, and
// prints "close NS BASELINE_NS".
int RunCloser(const std::string& name, const std::string& host) {
    vantu_app* app = OpenApp(name, host);
    vantu_app_set_checked(app, 0);
    std::atomic<int> entering{0};
    std::atomic<int> closedResults{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kCloseWaiters; ++i) {
        waiters.emplace_back([&, i] {
            const std::string url = "app://vantu/bench/open_chatwin.fun?uin=" + std::to_string(30000 + i);
            char* reply = nullptr;
            size_t length = 0;
            ++entering;
            if (vantu_app_request(app, url.data(), url.size(), VANTU_FOREVER, &reply, &length) == VANTU_CLOSED) {
                ++closedResults;
            }
        });
    }
    while (entering.load() < kCloseWaiters) {
        std::this_thread::yield();
    }
    // Long past the few instructions between the count and the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    vantu_app_close(app);
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    if (closedResults.load() != kCloseWaiters) {
        std::fprintf(stderr, "app_inflight_bench: %d of %d waiters got VANTU_CLOSED\n", closedResults.load(),
                     kCloseWaiters);
        return 1;
    }
    std::printf("close %lld %lld\n", static_cast<long long>(took), static_cast<long long>(vantu::bench::TimeWakeAndJoin(kCloseWaiters)));
    std::fflush(stdout);
    return 0;
}

// ---- The driver ----

struct Figures {
    double rate = 0;
    double p99 = 0;
};

// Each app a name of its own: a name is held by one live endpoint at a time,
// and one that just closed may not have been seen to go yet.
std::string NextAppName() {
    static int next = 0;
    return "1000_inflight-" + std::to_string(++next);
}

// Runs the apps, each with its threads, through one common run.
Figures Measure(const std::string& host, int apps, int threadsEach) {
    std::vector<std::unique_ptr<BenchChild>> children;
    for (int i = 0; i < apps; ++i) {
        children.push_back(std::make_unique<BenchChild>(
            std::vector<std::string>{"ask", NextAppName(), host, std::to_string(threadsEach)}));
    }
    for (auto& child : children) {
        static_cast<void>(child->Expect("ready", "an app", kStepTimeout));
    }
    for (auto& child : children) {
        child->WriteLine("go");
    }
    std::vector<std::int64_t> rtts;
    for (auto& child : children) {
        if (child->Expect("done", "an app", kStepTimeout).at(0) != "0") {
            throw std::runtime_error("an app got wrong or missing replies");
        }
        for (const std::string& us : child->Expect("rtt", "an app", kStepTimeout)) {
            rtts.push_back(std::stoll(us));
        }
    }
    if (rtts.empty()) {
        throw std::runtime_error("no reply came");
    }
    return {static_cast<double>(rtts.size()) / std::chrono::duration<double>(kRun).count(),
            static_cast<double>(Percentile(rtts, 0.99))};
}

int RunDriver() {
    const vantu::test::PrivateFolder folder("vantu-inflight");
    for (const auto& [name, value] : folder.ChildEnvironment()) {
        vantu::test::SetThisProcessEnvironment(name, value);
    }
    const std::string profile = folder.In("profile.json");
    std::ofstream(std::filesystem::u8path(profile)) << kProfile;
    const vantu::test::StartedHost host = vantu::test::StartHost(
        vantu::test::FileBesideThisProgram(VANTU_HOST_PROGRAM),
        {"--plugin", vantu::test::FileBesideThisProgram(VANTUSRV_PLUGIN_FILE), "--profile", profile}, {});
    if (host.endpoint.empty()) {
        throw std::runtime_error("the host did not start: " + host.error);
    }

    vantu::bench::FigureAndBaseline rate, p99;  // one app's against many apps'
    for (int round = 0; round < kRounds; ++round) {
        Figures one, many;
        if (round % 2 == 0) {
            one = Measure(host.endpoint, 1, kInFlight);
            many = Measure(host.endpoint, kInFlight, 1);
        } else {
            many = Measure(host.endpoint, kInFlight, 1);
            one = Measure(host.endpoint, 1, kInFlight);
        }
        std::printf("round %d: one app %.0f/s p99 %.0f us; %d apps %.0f/s p99 %.0f us; ratios rate %.2f p99 %.2f\n",
                    round + 1, one.rate, one.p99, kInFlight, many.rate, many.p99, one.rate / many.rate,
                    one.p99 / many.p99);
        std::fflush(stdout);
        rate.Add(one.rate, many.rate);
        p99.Add(one.p99, many.p99);
    }

    std::vector<double> closes, wakes;
    for (int trial = 0; trial < kCloseTrials; ++trial) {
        BenchChild closer({"close", NextAppName(), host.endpoint});
        const std::vector<std::string> figures = closer.Expect("close", "the closing app", kStepTimeout);
        closes.push_back(std::stod(figures.at(0)));
        wakes.push_back(std::stod(figures.at(1)));
    }
    static_cast<void>(host.process->Write("quit\n"));
    static_cast<void>(host.process->Wait());

    std::printf("\nratio inflight/rate@1app %.0f/s inflight/rate@%dapps %.0f/s %.2f\n", rate.MedianFigure(),
                kInFlight, rate.MedianBaseline(), rate.MedianRatio());
    std::printf("ratio inflight/p99@1app %.0fus inflight/p99@%dapps %.0fus %.2f\n", p99.MedianFigure(), kInFlight,
                p99.MedianBaseline(), p99.MedianRatio());
    std::printf("ratio close/%dwaiters %.3fms WakeAndJoin%dThreads %.3fms %.2f\n", kCloseWaiters,
                Median(closes) / 1e6, kCloseWaiters, Median(wakes) / 1e6, Median(closes) / Median(wakes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vantu::test::IgnoreBrokenPipes();
    const std::vector<std::string> args = vantu::bench::Arguments(argc, argv);
    try {
        if (args.empty()) {
            return RunDriver();
        }
        if (args[0] == "ask" && args.size() == 4) {
            return RunAsker(args[1], args[2], std::stoi(args[3]));
        }
        if (args[0] == "close" && args.size() == 3) {
            return RunCloser(args[1], args[2]);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "app_inflight_bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: app_inflight_bench (the other forms are its own children)\n");
    return 2;
}
