#include "sim/services/contact_service.h"

#include "sim/services/contact_property_set.h"

namespace vantu::services {

VELRESULT CContactService::GetContactProperties(std::uint32_t uin, std::int32_t kind, IPropertySet** properties) {
    CServicesState& state = CServicesState::Instance();
    const FaultAction fault = state.Enter(test::Operation::GetContactProperties,
                                          "IContactService::GetContactProperties", std::to_string(uin));
    if (properties == nullptr) {
        return kVelInvalidArg;
    }
    *properties = nullptr;
    if (fault.Fails()) {
        if (fault.left == LeftObject::kKeptByHost) {
            *properties = CContactPropertySet::MakeLeftObject(uin);
        } else if (fault.left == LeftObject::kOwnedByCaller) {
            *properties = new CContactPropertySet(uin);
        }
        return fault.code;
    }
    if (fault.omitObject) {
        return kVelOk;
    }
    if (kind != kContactPropertiesKind) {
        return kVelInvalidArg;
    }
    if (!state.FindContact(uin)) {
        return kVelNotFound;
    }
    *properties = new CContactPropertySet(uin);
    return kVelOk;
}

}  // namespace vantu::services
