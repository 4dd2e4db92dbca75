// The property set of one app number in the store: one string property per
// field name, read and written straight through to the store in use.
//
// Threading: made by CDataCollection::GetItem on the caller's thread. It keeps
// the app number only; every call goes to the host state under its lock.
#pragma once

#include "sim/services/ref_counted.h"

namespace vantu::services {

class CStorePropertySet final : public CRefCounted<CStorePropertySet, IPropertySet> {
public:
    VANTU_HOST_OBJECT_NAMES("IPropertySet")

    explicit CStorePropertySet(std::uint32_t appNumber) : m_appNumber(appNumber) {}

    // A field never written gives kVelNotFound and no text; a failure of the
    // store file kVelFail.
    VELRESULT VELCALL GetString(const char* name, BSTR* value) override;
    // Keeps every unit of the BSTR (a null BSTR is the empty text). A null or
    // empty name gives kVelInvalidArg; a failure of the store file kVelFail.
    VELRESULT VELCALL SetString(const char* name, BSTR value) override;

private:
    const std::uint32_t m_appNumber;
};

}  // namespace vantu::services
