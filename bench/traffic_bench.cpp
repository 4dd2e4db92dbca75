// What the traffic observer costs every packet: one delivered to a channel,
// fetched and destroyed, with an observer that asks for drops only (as
// vantu-host has without --trace) and one that takes every event, each beside
// the same with no observer at all, from the same run.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/ratio_reporter.h"
#include "host/ipc.h"
#include "sim/ipc/test_controls.h"
#include "sim/ipc/traffic_observer.h"

namespace {

constexpr char kUrl[] = "app://vantu/bench/getnickname.fun?uin=10001";

void Count(const vantu::ipc::TrafficEvent& event, void* context) noexcept {
    *static_cast<std::uint64_t*>(context) += event.length;
}

// Threading: the benchmark's thread alone.
void DeliverAndFetch(benchmark::State& state, bool observed, vantu::ipc::TrafficInterest interest) {
    (void)vantu::ipc::test::Reset();
    (void)IPCStartup("Vantu_1");
    HCHANNEL channel = ChannelCreate(kRequestChannelType);
    std::uint64_t seen = 0;
    if (observed) {
        vantu::ipc::SetTrafficObserver(&Count, &seen, interest);
    }
    for (auto _ : state) {
        (void)vantu::ipc::test::DeliverPacket(kRequestChannelType, "1000_app", 1, kUrl);
        SharePacket* packet = ChannelGetRecvPacket(channel);
        benchmark::DoNotOptimize(packet);
        DestroySharePacket(packet);
    }
    vantu::ipc::SetTrafficObserver(nullptr, nullptr);
    benchmark::DoNotOptimize(seen);
    ChannelDestroy(channel);
    (void)IPCTryCleanup();
}

void BM_Baseline_DeliverAndFetch(benchmark::State& state) {
    DeliverAndFetch(state, false, vantu::ipc::TrafficInterest::kEverything);
}
BENCHMARK(BM_Baseline_DeliverAndFetch)->UseRealTime();

void BM_DeliverAndFetch_DropsObserved(benchmark::State& state) {
    DeliverAndFetch(state, true, vantu::ipc::TrafficInterest::kDropsOnly);
}
BENCHMARK(BM_DeliverAndFetch_DropsObserved)->UseRealTime();

void BM_DeliverAndFetch_EverythingObserved(benchmark::State& state) {
    DeliverAndFetch(state, true, vantu::ipc::TrafficInterest::kEverything);
}
BENCHMARK(BM_DeliverAndFetch_EverythingObserved)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vantu::bench::RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_DeliverAndFetch_DropsObserved/real_time", "BM_Baseline_DeliverAndFetch/real_time"},
         {"BM_DeliverAndFetch_EverythingObserved/real_time", "BM_Baseline_DeliverAndFetch/real_time"}});
}
