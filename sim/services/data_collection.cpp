#include "sim/services/data_collection.h"

#include "sim/services/store_property_set.h"

namespace vantu::services {

VELRESULT CDataCollection::GetItem(std::uint32_t itemId, IPropertySet** item) {
    const FaultAction fault =
        CTestControlState::Instance().Enter(test::Operation::kGetItem, "IDataCollection::GetItem", std::to_string(itemId));
    if (item == nullptr) {
        return kVelInvalidArg;
    }
    *item = nullptr;
    if (fault.Fails()) {
        if (fault.left == LeftObject::kKeptByHost) {
            *item = CStorePropertySet::MakeLeftObject(itemId);
        }
        return fault.code;
    }
    if (fault.omitObject) {
        return kVelOk;
    }
    *item = new CStorePropertySet(itemId);
    return kVelOk;
}

}  // namespace vantu::services
