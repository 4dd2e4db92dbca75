// The contact service: gives the property set of a contact.
//
// Threading: made by CVelCore::QueryService on the caller's thread; it keeps
// nothing but its count and reads the host state when asked.
#pragma once

#include "sim/services/ref_counted.h"

namespace vantu::services {

class CContactService final : public CRefCounted<CContactService, IContactService> {
public:
    VANTU_HOST_OBJECT_NAMES("IContactService")

    // Only kind 15 (kContactPropertiesKind) is kept; another kind gives
    // kVelInvalidArg, a user number that is not a contact kVelNotFound, and
    // neither gives a set.
    VELRESULT VELCALL GetContactProperties(std::uint32_t uin, std::int32_t kind, IPropertySet** properties) override;
};

}  // namespace vantu::services
