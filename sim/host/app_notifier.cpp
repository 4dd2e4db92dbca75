/*
 * Turns a Notify call that says nothing of its result into an answer for the caller. A probe
 * around the call catches a drop, and a look at the live endpoints catches a name that nobody
 * holds; what passes both counts as sent.
 */
#include "sim/host/app_notifier.h"

#include <optional>

#include "sim/host/traffic_watch.h"
#include "sim/ipc/live_endpoints.h"

namespace vantu::host {
namespace {

using vantu::ipc::DropReason;

// Each endpoint found is compared by name again, so one listed under another name does not count.
bool IsLive(const std::string& name) {
    const vantu::ipc::LiveEndpoints live = vantu::ipc::FindLiveEndpoints(name);
    for (const vantu::ipc::LiveEndpoint& endpoint : live.endpoints) {
        if (vantu::ipc::SameEndpointName(endpoint.name, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

NotifyOutcome NotifyApp(const PluginLibrary& plugin, const std::string& app, const std::string& message) {
    std::optional<DropReason> dropped;
    {
        // The probe has to exist before Notify runs and be read before this block ends.
        const TrafficWatch::SendProbe probe(kNotifyChannelType);
        static_cast<void>(plugin.Notify(app, message));  // always 0
        dropped = probe.dropped();
    }
    const std::string notSent = "the notification to " + app + " was not sent: ";
    if (dropped == DropReason::kNoSuchPeer) {
        return {{false, notSent + "no app holds that name with its notification channel open"}, false};
    }
    if (dropped) {
        return {{false, notSent + vantu::ipc::DropReasonText(*dropped)}, *dropped == DropReason::kTooLarge};
    }
    // The library reports no drop of a name that no endpoint can hold.
    if (!IsLive(app)) {
        return {{false, notSent + "no endpoint holds that name"}, false};
    }
    return {{true, "notified " + app}, false};
}

}  // namespace vantu::host
