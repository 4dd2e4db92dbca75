#include "sim/services/store_property_set.h"

#include "sim/services/bstr_text.h"
#include "sim/services/property_read.h"

namespace vantu::services {

VELRESULT CStorePropertySet::GetString(const char* name, BSTR* value) {
    if (const std::optional<VELRESULT> ended = BeginGetString(name, value)) {
        return *ended;
    }
    CServicesState& state = CServicesState::Instance();
    WideString text;
    switch (state.ReadStore(m_appNumber, name, &text)) {
        case StoreRead::Found:
            return CopyToBstr(text, value);
        case StoreRead::Missing:
            return kVelNotFound;
        case StoreRead::Failed:
            break;
    }
    return kVelFail;
}

VELRESULT CStorePropertySet::SetString(const char* name, BSTR value) {
    CServicesState& state = CServicesState::Instance();
    const FaultAction fault =
        state.Enter(test::Operation::SetString, "IPropertySet::SetString", name != nullptr ? name : "");
    if (name == nullptr || *name == '\0') {
        return kVelInvalidArg;
    }
    if (fault.Fails()) {
        return fault.code;
    }
    return state.WriteStore(m_appNumber, name, CopyFromBstr(value)) ? kVelOk : kVelFail;
}

}  // namespace vantu::services
