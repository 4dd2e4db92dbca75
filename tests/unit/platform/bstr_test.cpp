/*
 * Checks length-prefixed BSTR strings built from 16-bit units: a string's length is read back
 * through SysStringLen and, once, straight from the four bytes before the text. Each test frees
 * what it allocates, and null is accepted throughout as a text of length 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

TEST(BstrTest, TextIsPrefixedWithItsByteLengthAndEndsInNul) {
    BSTR text = SysAllocString(u"h\u00e9llo");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 5u);
    std::uint32_t byteLength = 0;
    std::memcpy(&byteLength, reinterpret_cast<const char*>(text) - 4, 4);
    // Five UTF-16 units of two bytes each make 10. The prefix leaves the terminator out, and
    // SysStringLen reports units, not bytes.
    EXPECT_EQ(byteLength, 10u);
    EXPECT_EQ(std::u16string(text), u"h\u00e9llo");
    EXPECT_EQ(text[5], 0);
    SysFreeString(text);
}

TEST(BstrTest, LengthVersionKeepsEmbeddedNuls) {
    const WCHAR source[] = {u'a', 0, u'b'};
    BSTR text = SysAllocStringLen(source, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(std::u16string(text, 3), std::u16string(source, 3));
    EXPECT_EQ(text[3], 0);
    SysFreeString(text);

    BSTR blank = SysAllocStringLen(nullptr, 2);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 2u);
    SysFreeString(blank);
}

TEST(BstrTest, NullIsTheEmptyText) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);
}

}  // namespace
