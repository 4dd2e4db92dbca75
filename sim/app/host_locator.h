// Finding the host's endpoint when the app is not told its name.
//
// A host shows that it is one by its name alone: it holds the endpoint
// Vantu_<pid>, where <pid> is its own process id, the one the IPC library
// records for the holder of the name. Any other endpoint, Vantu_* names held
// by some other process among them, is not a host.
#pragma once

#include <string>
#include <vector>

#include "sim/ipc/live_endpoints.h"

namespace vantu::app {

struct HostSearch {
    // The endpoint directory that was searched.
    std::string directory;
    // Why the directory could not be searched; empty when it could.
    std::string problem;
    // The names of the live hosts there, sorted.
    std::vector<std::string> liveHosts;
};

// Whether the live endpoint is a host: its name is Vantu_ and its holder's
// own process id, in decimal without leading zeros. Pure.
[[nodiscard]] bool IsHostEndpoint(const vantu::ipc::LiveEndpoint& endpoint);

// Asks the IPC library for the live hosts in its endpoint directory
// ($VANTU_IPC_DIR, else the per-user folder: $XDG_RUNTIME_DIR/vantu or
// /tmp/vantu-<uid> on Linux, %LOCALAPPDATA%\vantu on Windows). A host that
// died leaves its files behind, and they do not count.
//
// Threading: any thread; it reads the directory and clears stale files.
[[nodiscard]] HostSearch FindLiveHosts();

// One sentence for a search that found no host, or several: what was found,
// and where it looked, or what is wrong with the folder.
[[nodiscard]] std::string DescribeHostSearch(const HostSearch& search);

}  // namespace vantu::app
