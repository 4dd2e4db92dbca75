// How long deleting a started channel session takes: the close must wake the
// worker's wait at once instead of letting it sit out its 1000 ms timeout.
// The baseline, from the same run, is a bare thread that blocks on a condition
// variable and is woken and joined: the least that stopping a waiting thread
// can cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bench/ratio_reporter.h"
#include "bench/waiting_threads.h"
#include "ipc/channel_session.h"
#include "sim/ipc/test_controls.h"

namespace {

// Threading: made, started and deleted on the benchmark's thread.
class IdleSession : public CChannelSession {
public:
    std::uint16_t GetChannelType() override { return 1; }
};

void WaitUntilTheWorkerWaits() {
    using vantu::ipc::test::Operation;
    for (;;) {
        for (const vantu::ipc::test::CallRecord& record : vantu::ipc::test::CallLog()) {
            if (record.operation == Operation::kChannelWaitForEvent) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void BM_DeleteStartedSession(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        (void)vantu::ipc::test::Reset();
        (void)IPCStartup("Vantu_1");
        auto session = std::make_unique<IdleSession>();
        (void)session->Start();
        WaitUntilTheWorkerWaits();
        state.ResumeTiming();

        session.reset();

        state.PauseTiming();
        (void)IPCTryCleanup();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteStartedSession)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Baseline_WakeAndJoinWaitingThread(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        vantu::bench::WaitingThreads waiting(1);
        state.ResumeTiming();

        waiting.WakeAndJoin();
    }
}
BENCHMARK(BM_Baseline_WakeAndJoinWaitingThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vantu::bench::RunBenchmarksWithRatios(
        argc, argv, {{"BM_DeleteStartedSession/real_time", "BM_Baseline_WakeAndJoinWaitingThread/real_time"}});
}
