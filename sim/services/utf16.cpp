#include "sim/services/utf16.h"

#include <cstdint>

namespace vantu::services {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(WideString& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<WCHAR>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<WCHAR>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

WideString Utf8ToUtf16(const char* text, std::size_t length) {
    WideString out;
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<WCHAR>(lead));
            ++i;
            continue;
        }
        int trailing = 0;
        char32_t cp = 0;
        // The range of the first trailing byte rules out overlong forms,
        // surrogates and values past U+10FFFF before any more is read.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trailing = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trailing = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            out.push_back(static_cast<WCHAR>(kReplacement));
            ++i;
            continue;
        }
        ++i;
        bool complete = true;
        for (int k = 0; k < trailing; ++k) {
            if (i >= length || bytes[i] < low || bytes[i] > high) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (bytes[i] & 0x3F);
            ++i;
            low = 0x80;
            high = 0xBF;
        }
        AppendUtf16(out, complete ? cp : kReplacement);
    }
    return out;
}

std::string Utf16ToUtf8(const WCHAR* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        const char32_t unit = static_cast<std::uint16_t>(text[i]);
        ++i;
        if (unit >= 0xD800 && unit <= 0xDBFF && i < length) {
            const char32_t next = static_cast<std::uint16_t>(text[i]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                ++i;
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                continue;
            }
        }
        AppendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit);
    }
    return out;
}

}  // namespace vantu::services
