/*
 * Registers a store failure observer for the object's lifetime and passes what it hears to a
 * limited log. Operation and message form the cause, so the same failure in two apps counts as one
 * kind, while app and field appear only in the full line.
 */
#include "sim/host/store_failure_watch.h"

#include <string>

#include "sim/services/host_program_api.h"

namespace vantu::host {
namespace {

// How many failures with the same operation and message are written out.
constexpr unsigned kStoreFailuresShown = 3;

}  // namespace

StoreFailureWatch::StoreFailureWatch(OutputWriter& standardError) : m_log(standardError, kStoreFailuresShown) {
    vantu::services::SetStoreFailureObserver([this](const vantu::services::StoreFailure& failure) {
        const std::string what = std::string("store ") + failure.operation + " failed";
        m_log.Write(what + ": " + failure.message, what + " for app " + std::to_string(failure.appNumber) +
                                                       ", field \"" + PrintableText(failure.field) +
                                                       "\": " + failure.message);
    });
}

StoreFailureWatch::~StoreFailureWatch() {
    // The observer captures this, so it is removed before the log goes.
    vantu::services::SetStoreFailureObserver({});
    m_log.Summary();
}

}  // namespace vantu::host
