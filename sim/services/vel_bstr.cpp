/*
 * Owns one BSTR, freed by the destructor or before GetAddress() lends out the emptied slot to be
 * filled.
 */
#include "host/services.h"

CVelBSTR::CVelBSTR() : m_bstr(nullptr) {}

CVelBSTR::CVelBSTR(const WCHAR* text) : m_bstr(text != nullptr ? SysAllocString(text) : nullptr) {}

CVelBSTR::~CVelBSTR() { SysFreeString(m_bstr); }

BSTR* CVelBSTR::GetAddress() {
    SysFreeString(m_bstr);
    m_bstr = nullptr;
    return &m_bstr;
}

BSTR CVelBSTR::Get() const { return m_bstr; }
