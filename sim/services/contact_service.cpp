/*
 * Hands out a property set for a known contact, after the fault hook and the argument checks. The
 * set gets only the user number, so the contact found here is not kept.
 */
#include "sim/services/contact_service.h"

#include "sim/services/contact_property_set.h"
#include "sim/services/host_state.h"

namespace vantu::services {

VELRESULT CContactService::GetContactProperties(std::uint32_t uin, std::int32_t kind, IPropertySet** properties) {
    const FaultAction fault = CTestControlState::Instance().Enter(test::Operation::kGetContactProperties,
                                          "IContactService::GetContactProperties", std::to_string(uin));
    if (properties == nullptr) {
        return kVelInvalidArg;
    }
    *properties = nullptr;
    // The output is already null here, so the error returns from this point on leave no stale
    // pointer with the caller.
    if (const std::optional<VELRESULT> ended = CContactPropertySet::FaultOutcome(fault, properties, uin)) {
        return *ended;
    }
    if (kind != kContactPropertiesKind) {
        return kVelInvalidArg;
    }
    if (!CHostState::Instance().FindContact(uin)) {
        return kVelNotFound;
    }
    *properties = new CContactPropertySet(uin);
    return kVelOk;
}

}  // namespace vantu::services
