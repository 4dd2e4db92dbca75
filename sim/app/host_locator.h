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

// Searches the IPC library's endpoint directory ($VANTU_IPC_DIR, else
// $XDG_RUNTIME_DIR/vantu, else /tmp/vantu-<uid>) for live host endpoints. An
// endpoint is live while its process holds the lock on <name>.lock;
// a host that died leaves a file without a lock, which does not count.
//
// Threading: any thread; it only reads the directory.
[[nodiscard]] HostSearch FindLiveHosts();

// One sentence for a search that found no host, or several: what was found,
// and where it looked.
[[nodiscard]] std::string DescribeHostSearch(const HostSearch& search);

}  // namespace vantuapp
