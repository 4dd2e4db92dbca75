/*
 * Connects one client under an app name made unique by the process id, then works on two threads.
 * A helper reads standard input to its end and sets a stop flag, while the calling thread times
 * one blocking request a round and prints the outcome. The flag is looked at between rounds, so a
 * request in hand runs to its reply or timeout first.
 */
#include "tests/hostile/probe.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include <vantu/app_client.h>
#include "tests/hostile/hostile_platform.h"

namespace vantu::hostile {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kReplyTimeout{2000};
const char kUrl[] = "app://vantu/probe/getnickname.fun?uin=10002";

}  // namespace

int RunProbe(const std::string& host) {
    vantu::app::AppClientOptions options;
    options.appName = "1000_probe-" + std::to_string(ThisProcessId());
    options.hostEndpoint = host;
    vantu::app::ConnectError kind = vantu::app::ConnectError::kNone;
    std::string error;
    const std::unique_ptr<vantu::app::AppClient> client = vantu::app::AppClient::Connect(options, &kind, &error);
    if (!client) {
        std::fprintf(stderr, "vantu-hostile: the probe cannot connect: %s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread input([&stop] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        stop.store(true);
    });
    while (!stop.load()) {
        // The period runs from the start of the request: a reply after 5 ms leaves 15 ms of sleep,
        // and one after 50 ms leaves none.
        const auto start = Clock::now();
        const vantu::app::Received reply = client->Request(kUrl, kReplyTimeout);
        if (reply) {
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            std::printf("rtt %lld\n", static_cast<long long>(took));
        } else {
            std::printf("lost\n");
        }
        std::fflush(stdout);
        // A late round is not made up for with a burst.
        std::this_thread::sleep_until(start + kProbePeriod);
    }
    input.join();
    return 0;
}

}  // namespace vantu::hostile
