// The probe: an app already connected to the host, asking for a nickname
// once a period, that prints "rtt <microseconds>" for each reply and
// "lost" for a request that got none within its timeout, until its input
// ends.
#pragma once

#include <chrono>
#include <string>

namespace vantu::hostile {

// A late round is not made up for, so a host that keeps the probe waiting
// leaves it fewer rounds than the phase had periods.
inline constexpr std::chrono::milliseconds kProbePeriod{20};

// Runs on the process's main thread; returns its exit status.
[[nodiscard]] int RunProbe(const std::string& host);

}  // namespace vantu::hostile
