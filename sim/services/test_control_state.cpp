/*
 * Holds the process-wide switches, injected faults and call log that tests use to steer and watch
 * the services. A service operation passes through Enter, which logs it and then looks for a
 * matching fault. One mutex guards the state, and Reset brings it back to the defaults with
 * logging turned on.
 */
#include "sim/services/test_control_state.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vantu::services {
namespace {

constexpr std::size_t kMaxCallLog = 65536;

// The name under which a service appears in the call log.
std::string ServiceName(const GUID& serviceId) {
    if (serviceId == SID_ContactService) {
        return "ContactService";
    }
    if (serviceId == SID_StoreService) {
        return "StoreService";
    }
    // The braced form takes 38 characters and a terminator, 39 in all, so it fits.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(serviceId.Data1), serviceId.Data2, serviceId.Data3, serviceId.Data4[0],
                  serviceId.Data4[1], serviceId.Data4[2], serviceId.Data4[3], serviceId.Data4[4],
                  serviceId.Data4[5], serviceId.Data4[6], serviceId.Data4[7]);
    return text;
}

}  // namespace

CTestControlState& CTestControlState::Instance() {
    // Leaked on purpose: an object released during exit must still find it.
    static CTestControlState* const state = new CTestControlState();
    return *state;
}

void CTestControlState::Reset() {
    std::vector<IVelUnknown*> leftObjects;
    {
        base::MutexLock lock(m_mutex);
        // The list is taken under the lock but released outside it, since a Release may come back
        // here to log itself.
        leftObjects.swap(m_leftObjects);
    }
    // Before the log is cleared: these releases are not the next test's calls.
    for (IVelUnknown* object : leftObjects) {
        // Drops all remaining references, so an object may be in the list only once and no pointer
        // to it may be used afterwards.
        while (object->Release() != 0) {
        }
    }
    base::MutexLock lock(m_mutex);
    m_coreAvailable = true;
    m_removedServices.clear();
    m_faults.clear();
    m_callLog.clear();
    m_callLogEnabled = true;
}

FaultAction CTestControlState::Enter(test::Operation operation, const char* name, const std::string& argument) {
    LogCall(name, argument);
    base::MutexLock lock(m_mutex);
    // The first match in the order of injection wins and is not used up: a fault for any argument
    // hides a later, narrower one for the same operation until Reset.
    for (const Fault& fault : m_faults) {
        if (fault.operation == operation && (fault.argument.empty() || fault.argument == argument)) {
            return fault.action;
        }
    }
    return {};
}

FaultAction CTestControlState::EnterService(test::Operation operation, const char* name, const GUID& serviceId) {
    return Enter(operation, name, ServiceName(serviceId));
}

void CTestControlState::LogCall(const char* operation, std::string argument) {
    base::MutexLock lock(m_mutex);
    if (!m_callLogEnabled) {
        return;
    }
    // Drops the oldest record once the log is full. Comparing with == is enough, because each call
    // adds one record under the same lock.
    if (m_callLog.size() == kMaxCallLog) {
        m_callLog.pop_front();
    }
    m_callLog.push_back({operation, std::move(argument)});
}

void CTestControlState::LogServiceCall(const char* operation, const GUID& serviceId) {
    LogCall(operation, ServiceName(serviceId));
}

std::vector<test::CallRecord> CTestControlState::CallLog() {
    base::MutexLock lock(m_mutex);
    return {m_callLog.begin(), m_callLog.end()};
}

// Leaves logging on or off as it was; only Reset turns it on.
void CTestControlState::ClearCallLog() {
    base::MutexLock lock(m_mutex);
    m_callLog.clear();
}

void CTestControlState::InjectFailure(test::Operation operation, FaultAction action, const std::string& argument) {
    base::MutexLock lock(m_mutex);
    m_faults.push_back({operation, action, argument});
}

void CTestControlState::SetCoreAvailable(bool available) {
    base::MutexLock lock(m_mutex);
    m_coreAvailable = available;
}

bool CTestControlState::CoreAvailable() {
    base::MutexLock lock(m_mutex);
    return m_coreAvailable;
}

// Adding the same service twice does no harm, as ServiceRemoved only asks whether it is present.
// Reset brings services back.
void CTestControlState::RemoveService(const GUID& serviceId) {
    base::MutexLock lock(m_mutex);
    m_removedServices.push_back(serviceId);
}

bool CTestControlState::ServiceRemoved(const GUID& serviceId) {
    base::MutexLock lock(m_mutex);
    return std::find(m_removedServices.begin(), m_removedServices.end(), serviceId) != m_removedServices.end();
}

void CTestControlState::KeepLeftObject(IVelUnknown* object) {
    base::MutexLock lock(m_mutex);
    m_leftObjects.push_back(object);
}

}  // namespace vantu::services
