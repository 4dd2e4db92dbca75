#include "sim/services/vel_core.h"

#include "sim/services/contact_service.h"
#include "sim/services/store_service.h"

namespace vantu::services {

VELRESULT CVelCore::QueryService(const GUID& serviceId, void** service) {
    CServicesState& state = CServicesState::Instance();
    const FaultAction fault = state.Enter(test::Operation::QueryService, "IVelCore::QueryService", ServiceName(serviceId));
    if (service == nullptr) {
        return kVelInvalidArg;
    }
    *service = nullptr;
    if (fault.Fails()) {
        return fault.code;
    }
    if (fault.omitObject) {
        return kVelOk;
    }
    if (state.ServiceRemoved(serviceId)) {
        return kVelNoInterface;
    }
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
