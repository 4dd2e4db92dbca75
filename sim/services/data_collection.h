// The store's collection: one property set per app number.
//
// Threading: made by CStoreService::OpenCollection on the caller's thread; it
// keeps nothing but its count.
#pragma once

#include "sim/services/ref_counted.h"

namespace vantu::services {

class CDataCollection final : public CRefCounted<CDataCollection, IDataCollection> {
public:
    VANTU_HOST_OBJECT_NAMES("IDataCollection")

    // Every app number has a set, empty until a field is written.
    VELRESULT VELCALL GetItem(std::uint32_t itemId, IPropertySet** item) override;
};

}  // namespace vantu::services
