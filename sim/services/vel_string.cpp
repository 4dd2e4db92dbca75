// The host's narrow and wide strings: one way of holding a text, for both
// kinds of character.
#include <cstring>
#include <string>

#include "host/services.h"

namespace {

// Null stands for the empty text, so that an empty string allocates nothing.
template <typename Char>
Char* CopyText(const Char* text) {
    if (text == nullptr || *text == Char{}) {
        return nullptr;
    }
    const std::size_t length = std::char_traits<Char>::length(text);
    auto* copy = new Char[length + 1];
    std::memcpy(copy, text, (length + 1) * sizeof(Char));
    return copy;
}

template <typename Char>
void ReplaceText(Char*& held, const Char* text) {
    // Copied before the old text goes, since it may be the very text passed in.
    Char* copy = CopyText(text);
    delete[] held;
    held = copy;
}

template <typename Char>
const Char* TextOrEmpty(const Char* held) {
    static constexpr Char kEmpty[1] = {};
    return held != nullptr ? held : kEmpty;
}

}  // namespace

CVelStringA::CVelStringA() : m_text(nullptr) {}
CVelStringA::CVelStringA(const char* text) : m_text(CopyText(text)) {}
CVelStringA::CVelStringA(const CVelStringA& other) : m_text(CopyText(other.m_text)) {}
CVelStringA& CVelStringA::operator=(const CVelStringA& other) { return *this = other.m_text; }
CVelStringA& CVelStringA::operator=(const char* text) {
    ReplaceText(m_text, text);
    return *this;
}
CVelStringA::~CVelStringA() { delete[] m_text; }
CVelStringA::operator const char*() const { return TextOrEmpty(m_text); }

CVelStringW::CVelStringW() : m_text(nullptr) {}
CVelStringW::CVelStringW(const WCHAR* text) : m_text(CopyText(text)) {}
CVelStringW::CVelStringW(const CVelStringW& other) : m_text(CopyText(other.m_text)) {}
CVelStringW& CVelStringW::operator=(const CVelStringW& other) { return *this = other.m_text; }
CVelStringW& CVelStringW::operator=(const WCHAR* text) {
    ReplaceText(m_text, text);
    return *this;
}
CVelStringW::~CVelStringW() { delete[] m_text; }
CVelStringW::operator const WCHAR*() const { return TextOrEmpty(m_text); }
