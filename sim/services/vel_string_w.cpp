#include <cstring>
#include <string>

#include "host/services.h"

namespace {

const WCHAR kEmptyWide[1] = {0};

// Null stands for the empty text, so that an empty string allocates nothing.
WCHAR* CopyWide(const WCHAR* text) {
    if (text == nullptr || *text == 0) {
        return nullptr;
    }
    const std::size_t length = std::char_traits<WCHAR>::length(text);
    auto* copy = new WCHAR[length + 1];
    std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
    return copy;
}

}  // namespace

CVelStringW::CVelStringW() : m_text(nullptr) {}

CVelStringW::CVelStringW(const WCHAR* text) : m_text(CopyWide(text)) {}

CVelStringW::CVelStringW(const CVelStringW& other) : m_text(CopyWide(other.m_text)) {}

CVelStringW& CVelStringW::operator=(const CVelStringW& other) { return *this = other.m_text; }

CVelStringW& CVelStringW::operator=(const WCHAR* text) {
    // Copied before the old text goes, since it may be the very text passed in.
    WCHAR* copy = CopyWide(text);
    delete[] m_text;
    m_text = copy;
    return *this;
}

CVelStringW::~CVelStringW() { delete[] m_text; }

CVelStringW::operator const WCHAR*() const { return m_text != nullptr ? m_text : kEmptyWide; }
