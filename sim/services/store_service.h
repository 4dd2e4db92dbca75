// The store service: opens the one collection the host keeps for apps.
//
// Threading: made by CVelCore::QueryService on the caller's thread; it keeps
// nothing but its count.
#pragma once

#include "sim/services/ref_counted.h"

namespace vantu::services {

class CStoreService final : public CRefCounted<CStoreService, IStoreService> {
public:
    VANTU_HOST_OBJECT_NAMES("IStoreService")

    // Only "AppBox", "AppCfg" exists; other names give kVelNotFound and no
    // collection.
    VELRESULT VELCALL OpenCollection(const WCHAR* boxName, const WCHAR* collectionName,
                                     IDataCollection** collection) override;
};

}  // namespace vantu::services
