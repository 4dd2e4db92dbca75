#include "sim/app/host_locator.h"

#include <utility>

namespace vantu::app {
namespace {

constexpr std::string_view kHostPrefix = "Vantu_";

}  // namespace

bool IsHostEndpoint(const vantu::ipc::LiveEndpoint& endpoint) {
    return endpoint.holder != 0 && endpoint.name == std::string(kHostPrefix) + std::to_string(endpoint.holder);
}

HostSearch FindLiveHosts() {
    vantu::ipc::LiveEndpoints live = vantu::ipc::FindLiveEndpoints(kHostPrefix);
    HostSearch search{std::move(live.directory), std::move(live.problem), {}};
    for (vantu::ipc::LiveEndpoint& endpoint : live.endpoints) {
        if (IsHostEndpoint(endpoint)) {
            search.liveHosts.push_back(std::move(endpoint.name));
        }
    }
    return search;
}

std::string DescribeHostSearch(const HostSearch& search) {
    if (!search.problem.empty()) {
        return search.problem;
    }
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

}  // namespace vantu::app
