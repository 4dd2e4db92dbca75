#include "sim/app/host_locator.h"

#include <utility>

#include "sim/ipc/live_endpoints.h"

namespace vantuapp {

HostSearch FindLiveHosts() {
    vantuipc::LiveEndpoints live = vantuipc::FindLiveEndpoints("Vantu_");
    return HostSearch{std::move(live.directory), std::move(live.names)};
}

std::string DescribeHostSearch(const HostSearch& search) {
    if (search.liveHosts.empty()) {
        return "no host is running: there is no live Vantu_* endpoint in " + search.directory +
               " (start vantu-host, or name the host with --host or VANTU_HOST)";
    }
    std::string names;
    for (const std::string& name : search.liveHosts) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return "several hosts are running in " + search.directory + " (" + names + "); choose one with --host or VANTU_HOST";
}

}  // namespace vantuapp
