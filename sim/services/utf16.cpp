/*
 * Converts between UTF-8 and UTF-16 by way of whole code points: each loop decodes one, or settles
 * on the replacement character, and an Append helper encodes it in the other form. The length
 * alone ends the input, so a zero character is converted like any other. Progress is certain
 * because each round takes at least the unit it starts with.
 */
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
    // Above U+FFFF the remaining 20 bits are split into two halves of ten: U+1F600 leaves 0xF600,
    // which gives 0xD83D and 0xDE00.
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
        // The lead byte takes the top four bits and each trailing byte six: U+20AC becomes E2 82
        // AC.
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

// How a lead byte starts a sequence: how many trailing bytes follow, the bits
// it gives the code point, and the range its first trailing byte must lie in,
// which rules out overlong forms, surrogates and values past U+10FFFF before
// any more is read. No trailing bytes: the byte starts no sequence.
struct SequenceStart {
    int trailing = 0;
    char32_t bits = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

SequenceStart StartOf(unsigned char lead) {
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {1, static_cast<char32_t>(lead & 0x1F)};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After E0 a byte below A0 would encode a value under U+0800, which fits two bytes; after
        // ED a byte above 9F would encode a surrogate.
        return {2, static_cast<char32_t>(lead & 0x0F), static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 90 starts at U+10000, the first value that needs four bytes, and F4 8F ends at
        // U+10FFFF.
        return {3, static_cast<char32_t>(lead & 0x07), static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
    }
    return {};
}

}  // namespace

WideString Utf8ToUtf16(const char* text, std::size_t length) {
    WideString out;
    // Enough for any input: no sequence gives more units than it has bytes, the longest turning
    // four bytes into two units.
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        ++i;
        if (lead < 0x80) {
            out.push_back(static_cast<WCHAR>(lead));
            continue;
        }
        SequenceStart start = StartOf(lead);
        if (start.trailing == 0) {
            out.push_back(static_cast<WCHAR>(kReplacement));
            continue;
        }
        char32_t cp = start.bits;
        bool complete = true;
        for (int k = 0; k < start.trailing; ++k) {
            // The byte that does not fit is not consumed but read again as a lead: E2 82 41 gives
            // U+FFFD and then "A".
            if (i >= length || bytes[i] < start.low || bytes[i] > start.high) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (bytes[i] & 0x3F);
            ++i;
            // The narrowed range holds for the first trailing byte only.
            start.low = 0x80;
            start.high = 0xBF;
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
            // A unit that is no low surrogate stays unread and gets its own round, so D83D 0041
            // gives U+FFFD and then "A".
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
