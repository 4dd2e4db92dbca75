// Finding the host's endpoint when the app is not told its name.
#pragma once

#include <string>
#include <vector>

namespace vantuapp {

struct HostSearch {
    // The endpoint directory that was searched.
    std::string directory;
    // The names of live Vantu_* endpoints there, sorted.
    std::vector<std::string> liveHosts;
};

// Asks the IPC library for the live host endpoints in its endpoint directory
// ($VANTU_IPC_DIR, else the per-user folder: $XDG_RUNTIME_DIR/vantu or
// /tmp/vantu-<uid> on Linux, %LOCALAPPDATA%\vantu on Windows). A host that
// died leaves its files behind, and they do not count.
//
// Threading: any thread; it only reads the directory.
[[nodiscard]] HostSearch FindLiveHosts();

// One sentence for a search that found no host, or several: what was found,
// and where it looked.
[[nodiscard]] std::string DescribeHostSearch(const HostSearch& search);

}  // namespace vantuapp
