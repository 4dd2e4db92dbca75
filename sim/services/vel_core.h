// The platform core: hands out the contact service and the store service.
//
// Threading: made by Util::Core::GetPlatformCore on the caller's thread (the
// host's UI thread); each call makes a new core. It keeps nothing but its count.
#pragma once

#include "sim/services/ref_counted.h"

namespace vantu::services {

class CVelCore final : public CRefCounted<CVelCore, IVelCore> {
public:
    VANTU_HOST_OBJECT_NAMES("IVelCore")

    // A removed service or an unknown identifier: kVelNoInterface and no object.
    VELRESULT VELCALL QueryService(const GUID& serviceId, void** service) override;
};

}  // namespace vantu::services
