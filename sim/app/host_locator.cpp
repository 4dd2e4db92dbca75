/*
 * Picks the hosts out of the live endpoints the IPC library lists, by holding each name against
 * its holder's process id, and puts into words a search that did not end in exactly one host.
 */
#include "sim/app/host_locator.h"

#include <utility>

namespace vantu::app {
namespace {

constexpr std::string_view kHostPrefix = "Vantu_";

}  // namespace

bool IsHostEndpoint(const vantu::ipc::LiveEndpoint& endpoint) {
    // The whole name is compared, so for holder 42 only Vantu_42 matches, not Vantu_042 or
    // Vantu_421. A holder of 0 never matches, even under the name Vantu_0.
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
    // Tested first, because an empty list proves nothing about running hosts when the folder could
    // not be searched.
    if (!search.problem.empty()) {
        return search.problem;
    }
    if (search.liveHosts.empty()) {
        return "no host is running: there is no live Vantu_* endpoint in " + search.directory +
               " (start the host; one that runs with another endpoint folder is found by setting VANTU_IPC_DIR "
               "to that folder, or named by setting VANTU_HOST to its endpoint)";
    }
    std::string names;
    for (const std::string& name : search.liveHosts) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return "several hosts are running in " + search.directory + " (" + names +
           "); choose one by setting VANTU_HOST to its endpoint";
}

}  // namespace vantu::app
