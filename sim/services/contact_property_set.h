// The properties of one contact (kind 15): "strLongNickname". They are the
// host's own and cannot be written through the set.
//
// Threading: made by CContactService::GetContactProperties on the caller's
// thread. It keeps the user number and reads the host state at each call, so it
// sees the contact as it is then.
#pragma once

#include "sim/services/ref_counted.h"

namespace vantu::services {

class CContactPropertySet final : public CRefCounted<CContactPropertySet, IPropertySet> {
public:
    VANTU_HOST_OBJECT_NAMES("IPropertySet")

    explicit CContactPropertySet(std::uint32_t uin) : m_uin(uin) {}

    // A property never written (another name, or a contact without a long
    // nickname) gives kVelNotFound and no text.
    VELRESULT VELCALL GetString(const char* name, BSTR* value) override;
    // Always kVelAccessDenied unless a fault is injected.
    VELRESULT VELCALL SetString(const char* name, BSTR value) override;

private:
    const std::uint32_t m_uin;
};

}  // namespace vantu::services
