/*
 * Answers reads of a contact's long nickname from the host state and refuses writes. Both methods
 * let an injected fault decide the result before their own answer.
 */
#include "sim/services/contact_property_set.h"

#include <cstring>

#include "sim/services/bstr_text.h"
#include "sim/services/host_state.h"
#include "sim/services/property_read.h"

namespace vantu::services {

VELRESULT CContactPropertySet::GetString(const char* name, BSTR* value) {
    if (const std::optional<VELRESULT> ended = BeginGetString(name, value)) {
        return *ended;
    }
    if (std::strcmp(name, "strLongNickname") != 0) {
        return kVelNotFound;
    }
    // FindContact returns a copy, so the text stays valid below even if another thread changes the
    // contact.
    const std::optional<Contact> contact = CHostState::Instance().FindContact(m_uin);
    if (!contact || !contact->longNickname) {
        return kVelNotFound;
    }
    return CopyToBstr(*contact->longNickname, value);
}

VELRESULT CContactPropertySet::SetString(const char* name, BSTR /*value*/) {
    // A null name is replaced because a string must not be built from a null pointer.
    const FaultAction fault = CTestControlState::Instance().Enter(
        test::Operation::kSetString, "IPropertySet::SetString", name != nullptr ? name : "");
    if (fault.Fails()) {
        return fault.code;
    }
    return kVelAccessDenied;
}

}  // namespace vantu::services
