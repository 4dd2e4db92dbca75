/*
 * Makes a new property set object for each successful request. The set carries only the app
 * number, so two sets for one number differ in identity alone.
 */
#include "sim/services/data_collection.h"

#include "sim/services/store_property_set.h"

namespace vantu::services {

VELRESULT CDataCollection::GetItem(std::uint32_t itemId, IPropertySet** item) {
    const FaultAction fault = CTestControlState::Instance().Enter(test::Operation::kGetItem, "IDataCollection::GetItem",
                                                                  std::to_string(itemId));
    if (item == nullptr) {
        return kVelInvalidArg;
    }
    *item = nullptr;
    // An injected fault may end the call here, before the normal set is made.
    if (const std::optional<VELRESULT> ended = CStorePropertySet::FaultOutcome(fault, item, itemId)) {
        return *ended;
    }
    *item = new CStorePropertySet(itemId);
    return kVelOk;
}

}  // namespace vantu::services
