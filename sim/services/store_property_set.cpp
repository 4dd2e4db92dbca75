/*
 * Turns string property calls into reads and writes of the store under one app number, and maps
 * the store's answers to result codes.
 */
#include "sim/services/store_property_set.h"

#include "sim/services/bstr_text.h"
#include "sim/services/host_state.h"
#include "sim/services/property_read.h"

namespace vantu::services {

VELRESULT CStorePropertySet::GetString(const char* name, BSTR* value) {
    if (const std::optional<VELRESULT> ended = BeginGetString(name, value)) {
        return *ended;
    }
    WideString text;
    switch (CHostState::Instance().ReadStore(m_appNumber, name, &text)) {
        case StoreRead::Found:
            return CopyToBstr(text, value);
        case StoreRead::Missing:
            return kVelNotFound;
        case StoreRead::Failed:
            // Kept apart from Missing, so that a caller can tell a broken store from a field that
            // was never written.
            break;
    }
    return kVelFail;
}

VELRESULT CStorePropertySet::SetString(const char* name, BSTR value) {
    const FaultAction fault = CTestControlState::Instance().Enter(
        test::Operation::kSetString, "IPropertySet::SetString", name != nullptr ? name : "");
    // Checked after Enter, so a bad name is still logged (null as ""), but before the fault, so
    // kVelInvalidArg wins over an injected code.
    if (name == nullptr || *name == '\0') {
        return kVelInvalidArg;
    }
    if (fault.Fails()) {
        return fault.code;
    }
    return CHostState::Instance().WriteStore(m_appNumber, name, CopyFromBstr(value)) ? kVelOk : kVelFail;
}

}  // namespace vantu::services
