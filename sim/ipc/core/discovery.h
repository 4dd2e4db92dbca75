// Endpoint discovery, written once over what each backend gives: one scan
// of the endpoint folder that lists the names with a lock file there, a
// probe of each name for a live holder, and clearing the files of a name
// nobody holds. FindLiveEndpoints (live_endpoints.h) runs them: the live
// names go to the caller, and a name left unheld for kStaleNameGraceMs is
// cleared, so that a peer may still check the name of a holder that has just
// ended.
//
// Threading: a scan is made and used by one call of FindLiveEndpoints.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim/ipc/core/endpoint.h"
#include "sim/ipc/live_endpoints.h"

namespace vantu::ipc {

struct NameProbe {
    enum class State {
        kHeld,        // a live process holds the name
        kFree,        // nobody holds it: its holder died, or left while peers still checked it
        kUnreadable,  // its file cannot be read as a name's file, and is left alone
    };
    State state = State::kUnreadable;
    // kHeld: the process id the holder wrote; kNoProcess when it wrote none.
    ProcessId holder = kNoProcess;
    // kFree: when the name's file last changed.
    std::chrono::system_clock::time_point lastChanged{};
};

class EndpointFolderScan {
public:
    virtual ~EndpointFolderScan() = default;
    // The names that have a lock file in the folder, as the scan found them;
    // the caller checks that each is a valid endpoint name.
    [[nodiscard]] virtual const std::vector<std::string>& names() const noexcept = 0;
    [[nodiscard]] virtual NameProbe Probe(const std::string& name) noexcept = 0;
    // Removes the files of a name Probe found free, by whoever then holds
    // the right to: a name taken meanwhile keeps them.
    virtual void ClearStale(const std::string& name) noexcept = 0;
};

// Sets found->directory to the endpoint folder the environment names now,
// and reads it; null when there is nothing to read, with found->problem set
// when the folder is unusable (a missing folder has no problem). Each
// backend defines it.
[[nodiscard]] std::unique_ptr<EndpointFolderScan> ScanEndpointFolder(LiveEndpoints* found) noexcept;

}  // namespace vantu::ipc
