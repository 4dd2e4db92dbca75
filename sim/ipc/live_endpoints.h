// The live endpoints of the endpoint directory, as the transport tells them,
// for tools that find a peer by its name and holder (vantu-app finds the host
// this way), and how the transport tells two names for the same endpoint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/ipc.h"

namespace vantu::ipc {

struct LiveEndpoint {
    std::string name;
    // The process id the holder wrote when it took the name; 0 when it wrote
    // none.
    std::uint32_t holder = 0;
};

struct LiveEndpoints {
    // The endpoint directory the transport uses with the environment as it is
    // now, as text (UTF-8 on Windows); it is not made when missing.
    std::string directory;
    // Empty when the directory is usable or simply missing; else one sentence
    // that says what is wrong with it and how to fix it, and nothing is read.
    std::string problem;
    // The endpoints there whose names begin with the prefix and that a live
    // process holds, sorted by name. A name whose holder died does not count;
    // discovery removes its files once they have been left a while.
    std::vector<LiveEndpoint> endpoints;
};

// Any thread; it reads the directory, asks who holds each name, and clears
// the files of names whose holders have gone.
[[nodiscard]] VANTU_IPC_API LiveEndpoints FindLiveEndpoints(std::string_view prefix) noexcept;

// Whether the two names stand for one endpoint on this transport: the same
// bytes, or on Windows, whose lock files ignore letter case, the same but for
// the case of ASCII letters. Any thread.
[[nodiscard]] VANTU_IPC_API bool SameEndpointName(std::string_view a, std::string_view b) noexcept;

}  // namespace vantu::ipc
