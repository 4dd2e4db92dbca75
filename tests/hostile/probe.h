// The probe: an app already connected to the host, asking for a nickname
// about every 20 ms, that prints "rtt <microseconds>" for each reply and
// "lost" for a request that got none within its timeout, until its input
// ends.
#pragma once

#include <string>

namespace vantu_hostile {

// Runs on the process's main thread; returns its exit status.
[[nodiscard]] int RunProbe(const std::string& host);

}  // namespace vantu_hostile
