/*
 * Answers a request for a service in a fixed order: the call is logged and its fault fetched, a
 * null out pointer refused and the slot cleared; then the fault, the removed services and the
 * identifier decide in turn.
 */
#include "sim/services/vel_core.h"

#include "sim/services/contact_service.h"
#include "sim/services/store_service.h"

namespace vantu::services {

VELRESULT CVelCore::QueryService(const GUID& serviceId, void** service) {
    CTestControlState& controls = CTestControlState::Instance();
    const FaultAction fault =
        controls.EnterService(test::Operation::kQueryService, "IVelCore::QueryService", serviceId);
    if (service == nullptr) {
        return kVelInvalidArg;
    }
    *service = nullptr;
    if (const std::optional<VELRESULT> ended = fault.Outcome()) {
        return *ended;
    }
    if (controls.ServiceRemoved(serviceId)) {
        return kVelNoInterface;
    }
    // Cast to the interface before becoming void*, so that the caller can read the slot as that
    // interface.
    if (serviceId == SID_ContactService) {
        *service = static_cast<IContactService*>(new CContactService());
        return kVelOk;
    }
    if (serviceId == SID_StoreService) {
        *service = static_cast<IStoreService*>(new CStoreService());
        return kVelOk;
    }
    return kVelNoInterface;
}

}  // namespace vantu::services
