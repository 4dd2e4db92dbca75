#include <gtest/gtest.h>

#include <string>

#include "host/services.h"
#include "tests/unit/sim/services/services_fixture.h"

namespace vantu::services {
namespace {

std::string Hex(const std::string& bytes) {
    std::string out;
    char piece[4];
    for (unsigned char b : bytes) {
        std::snprintf(piece, sizeof piece, "%02X ", b);
        out += piece;
    }
    return out;
}

std::string Units(const WideString& text) {
    std::string out;
    char piece[6];
    for (WCHAR unit : text) {
        std::snprintf(piece, sizeof piece, "%04X ", static_cast<unsigned>(static_cast<std::uint16_t>(unit)));
        out += piece;
    }
    return out;
}

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf8ToWS, DecodesValidAndReplacesEachIllFormedSequence) {
    const Utf8Case cases[] = {
        {"ascii", "abc", u"abc"},
        {"two byte", "\xC3\xA9", u"\u00E9"},
        {"three byte", "\xE2\x82\xAC", u"\u20AC"},
        {"four byte to surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"overlong two byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead byte", "\xFF", u"\uFFFD"},
        {"cut short keeps what follows", "\xE2\x82z", u"\uFFFDz"},
        {"cut short at the end", "ab\xF0\x9F\x98", u"ab\uFFFD"},
    };
    for (const Utf8Case& c : cases) {
        const CVelStringW converted = Util::Convert::Utf8ToWS(c.utf8.c_str(), -1);
        EXPECT_EQ(Units(WideString(converted)), Units(W(c.utf16))) << c.name;
    }
}

TEST(Utf8ToWS, PositiveLengthConvertsThatManyBytes) {
    EXPECT_EQ(WideString(Util::Convert::Utf8ToWS("abcdef", 3)), W(u"abc"));
    // A length that ends inside a sequence leaves it cut short.
    EXPECT_EQ(Units(WideString(Util::Convert::Utf8ToWS("\xE2\x82\xAC", 2))), Units(W(u"\uFFFD")));
    EXPECT_EQ(WideString(Util::Convert::Utf8ToWS("abc", 0)), W(u""));
    EXPECT_EQ(WideString(Util::Convert::Utf8ToWS(nullptr, -1)), W(u""));
}

struct Utf16Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

TEST(Utf8FromWS, EncodesValidAndReplacesLoneSurrogates) {
    const Utf16Case cases[] = {
        {"ascii", u"abc", "abc"},
        {"two byte", u"\u00E9", "\xC3\xA9"},
        {"three byte", u"\u20AC", "\xE2\x82\xAC"},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", u"a\xD83Dz", "a\xEF\xBF\xBDz"},
        {"lone low surrogate", u"a\xDE00z", "a\xEF\xBF\xBDz"},
        {"high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
        {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Utf16Case& c : cases) {
        const WideString wide = W(c.utf16);
        const CVelStringA converted = Util::Convert::Utf8FromWS(wide.c_str(), -1);
        EXPECT_EQ(Hex(static_cast<const char*>(converted)), Hex(c.utf8)) << c.name;
    }
}

TEST(Utf8FromWS, PositiveLengthConvertsThatManyUnits) {
    const WideString wide = W(u"abc\xD83D\xDE00");
    EXPECT_STREQ(Util::Convert::Utf8FromWS(wide.c_str(), 2), "ab");
    // Cutting a pair in two leaves a lone surrogate.
    EXPECT_STREQ(Util::Convert::Utf8FromWS(wide.c_str(), 4), "abc\xEF\xBF\xBD");
    EXPECT_STREQ(Util::Convert::Utf8FromWS(nullptr, -1), "");
}

TEST(StrToUInt32, AcceptsOnlyOneToTenDigitsThatFit) {
    struct Case {
        const char* text;
        bool accepted;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"10001", true, 10001},
        {"4294967295", true, 4294967295u},
        {"0000000042", true, 42},
        {"4294967296", false, 0},
        {"9999999999", false, 0},
        {"00000000001", false, 0},
        {"", false, 0},
        {"+1", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"12a", false, 0},
        {"0x10", false, 0},
        {"\xD9\xA1", false, 0},  // an Arabic-Indic digit one
    };
    for (const Case& c : cases) {
        std::uint32_t value = 7;
        EXPECT_EQ(Util::Convert::StrToUInt32(c.text, &value), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(value, c.accepted ? c.value : 7u) << '"' << c.text << "\" touched the output";
    }
    std::uint32_t value = 0;
    EXPECT_FALSE(Util::Convert::StrToUInt32(nullptr, &value));
}

TEST(UInt32ToStr, WritesPlainDecimal) {
    EXPECT_STREQ(Util::Convert::UInt32ToStr(0), "0");
    EXPECT_STREQ(Util::Convert::UInt32ToStr(10001), "10001");
    EXPECT_STREQ(Util::Convert::UInt32ToStr(4294967295u), "4294967295");
}

}  // namespace
}  // namespace vantu::services
