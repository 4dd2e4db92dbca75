/*
 * Lists the live endpoints whose names start with a prefix, sorted by name, and clears stale names
 * on the way. Each valid name from one folder scan is probed, and its state decides what happens
 * to it. The prefix limits only the list: stale names outside it are cleared too.
 */
#include "sim/ipc/core/discovery.h"

#include <algorithm>

#include "sim/ipc/core/endpoint_name.h"
#include "sim/ipc/ipc_limits.h"

namespace vantu::ipc {

LiveEndpoints FindLiveEndpoints(std::string_view prefix) noexcept {
    LiveEndpoints found;
    const std::unique_ptr<EndpointFolderScan> scan = ScanEndpointFolder(&found);
    if (scan == nullptr) {
        return found;
    }
    const auto now = std::chrono::system_clock::now();
    for (const std::string& name : scan->names()) {
        if (!IsValidEndpointName(name)) {
            continue;
        }
        const NameProbe probe = scan->Probe(name);
        switch (probe.state) {
            case NameProbe::State::kHeld:
                if (name.compare(0, prefix.size(), prefix) == 0) {
                    found.endpoints.push_back({name, probe.holder});
                }
                break;
            case NameProbe::State::kFree:
                // The age is taken against a time read before the first probe, so a file changed
                // after that is kept.
                if (now - probe.lastChanged > std::chrono::milliseconds(kStaleNameGraceMs)) {
                    scan->ClearStale(name);
                }
                break;
            case NameProbe::State::kUnreadable:
                break;
        }
    }
    std::sort(found.endpoints.begin(), found.endpoints.end(),
              [](const LiveEndpoint& a, const LiveEndpoint& b) { return a.name < b.name; });
    return found;
}

}  // namespace vantu::ipc
