// The live endpoints of the endpoint directory, as the transport tells them,
// for tools that find a peer by the form of its name (vantu-app finds the host
// by "Vantu_"). The library never uses it itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/ipc.h"

namespace vantuipc {

struct LiveEndpoints {
    // The endpoint directory the transport uses with the environment as it is
    // now, as text (UTF-8 on Windows); it is not made when missing.
    std::string directory;
    // The names there that begin with the prefix and that a live endpoint
    // holds, sorted. A name whose holder died does not count.
    std::vector<std::string> names;
};

// Any thread; it only reads the directory and asks who holds each name.
[[nodiscard]] VANTU_IPC_API LiveEndpoints FindLiveEndpoints(std::string_view prefix) noexcept;

}  // namespace vantuipc
