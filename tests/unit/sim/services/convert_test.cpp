/*
 * Checks the conversions between UTF-8 and wide text and between 32-bit numbers and decimal text.
 * One table drives both text directions: each case holds the same text in two encodings, and its
 * Reads value says which of the two loops uses it. Results are compared as hex dumps of their
 * units, so that a wrong unit can be read off the failure message. The length arguments, null
 * input and number limits have tests of their own.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>

#include "host/services.h"
#include "tests/unit/sim/services/services_fixture.h"

namespace vantu::services {
namespace {

// The text's code units in hex, UTF-8 bytes or UTF-16 units alike, so that a
// failure shows which unit differs.
template <typename Text>
std::string Units(const Text& text) {
    std::string out;
    char piece[12];
    for (const auto unit : text) {
        using Unsigned = std::make_unsigned_t<std::remove_const_t<decltype(unit)>>;
        // The unit goes through its unsigned type first, since a signed char 0xC3 would otherwise
        // widen to FFFFFFC3. The width is two digits a byte, so a char prints as C3 and a UTF-16
        // unit as 00E9.
        std::snprintf(piece, sizeof piece, "%0*X ", static_cast<int>(2 * sizeof unit),
                      static_cast<unsigned>(static_cast<Unsigned>(unit)));
        out += piece;
    }
    return out;
}

// Which way a case converts: a well-formed text both ways, an ill-formed one
// only from its own encoding, into the replacement character.
enum class Reads { kBothWays, kUtf8Only, kUtf16Only };

// One text in both encodings.
struct ConversionCase {
    const char* name;
    std::string utf8;
    std::u16string utf16;
    Reads reads;
};

// The number of U+FFFD matters as much as their presence. E2 82 is a good start of a sequence and
// becomes one replacement, while in E0 80 AF the 80 cannot follow E0, so each of the three bytes
// becomes its own. The letter after an escape is z because a hex digit such as b would be read as
// part of the escape.
const ConversionCase kCases[] = {
    {"ascii", "abc", u"abc", Reads::kBothWays},
    {"two byte", "\xC3\xA9", u"\u00E9", Reads::kBothWays},
    {"three byte", "\xE2\x82\xAC", u"\u20AC", Reads::kBothWays},
    {"four byte, a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", Reads::kBothWays},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", Reads::kBothWays},
    {"stray continuation byte", "a\x80z", u"a\uFFFDz", Reads::kUtf8Only},
    {"overlong two byte", "\xC0\xAF", u"\uFFFD\uFFFD", Reads::kUtf8Only},
    {"overlong three byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", Reads::kUtf8Only},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", Reads::kUtf8Only},
    {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", Reads::kUtf8Only},
    {"invalid lead byte", "\xFF", u"\uFFFD", Reads::kUtf8Only},
    {"cut short keeps what follows", "\xE2\x82z", u"\uFFFDz", Reads::kUtf8Only},
    {"cut short at the end", "ab\xF0\x9F\x98", u"ab\uFFFD", Reads::kUtf8Only},
    {"lone high surrogate", "a\xEF\xBF\xBDz", u"a\xD83Dz", Reads::kUtf16Only},
    {"lone low surrogate", "a\xEF\xBF\xBDz", u"a\xDE00z", Reads::kUtf16Only},
    {"high surrogate at the end", "a\xEF\xBF\xBD", u"a\xD83D", Reads::kUtf16Only},
    {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDE00\xD83D", Reads::kUtf16Only},
};

TEST(Utf8ToWS, DecodesValidAndReplacesEachIllFormedSequence) {
    for (const ConversionCase& c : kCases) {
        // The cases left out have UTF-8 that is itself well formed: EF BF BD decodes to U+FFFD and
        // not to the lone surrogate in the utf16 column.
        if (c.reads != Reads::kUtf16Only) {
            const CVelStringW converted = Util::Convert::Utf8ToWS(c.utf8.c_str(), -1);
            EXPECT_EQ(Units(WideString(converted)), Units(W(c.utf16))) << c.name;
        }
    }
}

TEST(Utf8ToWS, PositiveLengthConvertsThatManyBytes) {
    EXPECT_EQ(WideString(Util::Convert::Utf8ToWS("abcdef", 3)), W(u"abc"));
    // A length that ends inside a sequence leaves it cut short.
    EXPECT_EQ(Units(WideString(Util::Convert::Utf8ToWS("\xE2\x82\xAC", 2))), Units(W(u"\uFFFD")));
    // Zero means no bytes at all, unlike -1, which reads up to the terminator. Null gives empty
    // text.
    EXPECT_EQ(WideString(Util::Convert::Utf8ToWS("abc", 0)), W(u""));
    EXPECT_EQ(WideString(Util::Convert::Utf8ToWS(nullptr, -1)), W(u""));
}

TEST(Utf8FromWS, EncodesValidAndReplacesLoneSurrogates) {
    for (const ConversionCase& c : kCases) {
        if (c.reads != Reads::kUtf8Only) {
            const WideString wide = W(c.utf16);
            const CVelStringA converted = Util::Convert::Utf8FromWS(wide.c_str(), -1);
            EXPECT_EQ(Units(std::string(static_cast<const char*>(converted))), Units(c.utf8)) << c.name;
        }
    }
}

TEST(Utf8FromWS, PositiveLengthConvertsThatManyUnits) {
    // Five units: three letters and a surrogate pair. A length of 4 therefore keeps the high
    // surrogate D83D without its partner.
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
    // Both limits are probed: 4294967296 has ten digits but is one too large, and 00000000001 is
    // worth only 1 but has eleven digits.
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
        // No accepted case expects 7, so a refused text that writes anything else to the output,
        // even 0, is caught.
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
