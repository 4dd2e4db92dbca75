#include <cstring>

#include "host/services.h"

namespace {

// Null stands for the empty text, so that an empty string allocates nothing.
char* CopyNarrow(const char* text) {
    if (text == nullptr || *text == '\0') {
        return nullptr;
    }
    const std::size_t length = std::strlen(text);
    auto* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

CVelStringA::CVelStringA() : m_text(nullptr) {}

CVelStringA::CVelStringA(const char* text) : m_text(CopyNarrow(text)) {}

CVelStringA::CVelStringA(const CVelStringA& other) : m_text(CopyNarrow(other.m_text)) {}

CVelStringA& CVelStringA::operator=(const CVelStringA& other) { return *this = other.m_text; }

CVelStringA& CVelStringA::operator=(const char* text) {
    // Copied before the old text goes, since it may be the very text passed in.
    char* copy = CopyNarrow(text);
    delete[] m_text;
    m_text = copy;
    return *this;
}

CVelStringA::~CVelStringA() { delete[] m_text; }

CVelStringA::operator const char*() const { return m_text != nullptr ? m_text : ""; }
