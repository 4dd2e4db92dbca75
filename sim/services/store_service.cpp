/*
 * Opens the single collection that exists, after logging the request and applying any injected
 * fault.
 */
#include "sim/services/store_service.h"

#include "sim/services/data_collection.h"
#include "sim/services/utf16.h"

namespace vantu::services {
namespace {

std::string NarrowName(const WCHAR* name) {
    // A null name becomes empty text, so that the call can be logged before its arguments are
    // refused; two null names appear as "/".
    if (name == nullptr) {
        return {};
    }
    return Utf16ToUtf8(name, std::char_traits<WCHAR>::length(name));
}

}  // namespace

VELRESULT CStoreService::OpenCollection(const WCHAR* boxName, const WCHAR* collectionName,
                                        IDataCollection** collection) {
    const std::string box = NarrowName(boxName);
    const std::string name = NarrowName(collectionName);
    const FaultAction fault = CTestControlState::Instance().Enter(
        test::Operation::kOpenCollection, "IStoreService::OpenCollection", box + "/" + name);
    if (collection == nullptr || boxName == nullptr || collectionName == nullptr) {
        if (collection != nullptr) {
            *collection = nullptr;
        }
        return kVelInvalidArg;
    }
    *collection = nullptr;
    // Runs before the names are compared, so a fault can also end a request for an unknown
    // collection. A fault limited to one argument must spell it as logged, such as
    // "AppBox/AppCfg".
    if (const std::optional<VELRESULT> ended = CDataCollection::FaultOutcome(fault, collection)) {
        return *ended;
    }
    if (box != "AppBox" || name != "AppCfg") {
        return kVelNotFound;
    }
    *collection = new CDataCollection();
    return kVelOk;
}

}  // namespace vantu::services
