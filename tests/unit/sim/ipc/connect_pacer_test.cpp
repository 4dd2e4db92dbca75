// How often a process may open new connections to one channel: its burst at
// once, then its rate, each process on its own; the clock is the test's.
#include "sim/ipc/core/connect_pacer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "sim/ipc/ipc_limits.h"

namespace vantu::ipc {
namespace {

using Clock = ConnectPacer::Clock;

// Connections the process makes at the instant that the pacer lets in, up
// to twice its burst.
int AdmittedAt(ConnectPacer& pacer, ProcessId process, Clock::time_point at) {
    int admitted = 0;
    for (std::uint32_t i = 0; i < 2 * kConnectBurstPerProcess; ++i) {
        admitted += pacer.Admit(process, at) ? 1 : 0;
    }
    return admitted;
}

TEST(ConnectPacerTest, AProcessHasItsBurstAtOnceThenItsRate) {
    ConnectPacer pacer;
    const Clock::time_point start{};
    EXPECT_EQ(AdmittedAt(pacer, 7, start), static_cast<int>(kConnectBurstPerProcess)) << "a fresh process's burst";
    EXPECT_FALSE(pacer.Admit(7, start)) << "past its burst";
    EXPECT_EQ(AdmittedAt(pacer, 8, start), static_cast<int>(kConnectBurstPerProcess)) << "another process's own burst";

    const auto onePerRate = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        1.0 / kConnectsPerProcessPerSecond));
    EXPECT_EQ(AdmittedAt(pacer, 7, start + onePerRate), 1) << "one connection's worth of its rate";
    EXPECT_EQ(AdmittedAt(pacer, 7, start + onePerRate + std::chrono::seconds(1)),
              static_cast<int>(kConnectsPerProcessPerSecond))
        << "a second of its rate";
    EXPECT_EQ(AdmittedAt(pacer, 7, start + std::chrono::hours(1)), static_cast<int>(kConnectBurstPerProcess))
        << "refilled to its burst, no further";
}

TEST(ConnectPacerTest, AProcessTheSystemDidNotNameIsLetThrough) {
    ConnectPacer pacer;
    EXPECT_EQ(AdmittedAt(pacer, kNoProcess, Clock::time_point{}), static_cast<int>(2 * kConnectBurstPerProcess));
}

}  // namespace
}  // namespace vantu::ipc
