/*
 * Pins down how _snprintf and _vsnprintf_s treat the end of a buffer, where they differ: the first
 * can leave text without a NUL, the second ends it with one whenever it has room to write. Table
 * rows run through one checking loop that compares the return value and the whole buffer. Separate
 * tests cover an endpoint name, a long line and a refused buffer.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

constexpr char kFill = '#';

// One formatting case: the buffer is prefilled with kFill, so the expected
// contents show exactly which bytes were written (and whether a NUL was).
struct Case {
    const char* name;
    std::size_t bufferSize;
    std::size_t count;
    const char* text;
    int result;
    std::string contents;  // The whole buffer afterwards.
};

// A NUL becomes the two characters \0, so a failed comparison prints where the terminator landed.
std::string Show(const std::string& bytes) {
    std::string shown;
    for (char c : bytes) {
        shown += c == 0 ? std::string("\\0") : std::string(1, c);
    }
    return shown;
}

// _vsnprintf_s takes a va_list, which this variadic layer builds. The attribute names argument 4
// as the format and 5 as its first value, so the compiler can check each call.
int CallVsnprintfS(char* buffer, std::size_t bufferSize, std::size_t count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int CallVsnprintfS(char* buffer, std::size_t bufferSize, std::size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = _vsnprintf_s(buffer, bufferSize, count, format, args);
    va_end(args);
    return result;
}

// The explicit size keeps what follows an embedded NUL: a literal of "ab", a NUL and five fill
// characters gives 8 bytes, where the pointer alone would give 2.
std::string S(const char* bytes, std::size_t size) { return std::string(bytes, size); }

// Formats each case into a buffer of its size, prefilled, and checks the
// result and every byte of the buffer.
template <std::size_t N, typename Format>
void ExpectEachCase(const Case (&cases)[N], Format format) {
    for (const Case& c : cases) {
        // A row's contents must also be bufferSize bytes long, or the comparison fails on length
        // alone.
        std::string buffer(c.bufferSize, kFill);
        const int result = format(c, &buffer[0]);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(Show(buffer), Show(c.contents)) << c.name;
    }
}

TEST(CrtTest, SnprintfTable) {
    const Case cases[] = {
        {"fits with its NUL", 8, 8, "abc", 3, S("abc\0####", 8)},
        {"exactly count characters: no NUL, length returned", 8, 3, "abc", 3, S("abc#####", 8)},
        {"cut: count characters, no NUL, -1", 8, 2, "abc", -1, S("ab######", 8)},
        {"count 0 writes nothing", 4, 0, "abc", -1, S("####", 4)},
        {"empty text in count 0", 4, 0, "", 0, S("####", 4)},
        {"empty text", 4, 4, "", 0, S("\0###", 4)},
    };
    ExpectEachCase(cases, [](const Case& c, char* buffer) { return _snprintf(buffer, c.count, "%s", c.text); });
}

TEST(CrtTest, SnprintfFormatsAnEndpointName) {
    // One byte more than the count, and zeroed, so the name stays terminated even at 32
    // characters.
    char name[33] = {};
    EXPECT_EQ(_snprintf(name, 32, "Vantu_%lu", 4242ul), 10);
    EXPECT_STREQ(name, "Vantu_4242");
}

TEST(CrtTest, VsnprintfSTable) {
    const Case cases[] = {
        {"fits below count", 8, 7, "abc", 3, S("abc\0####", 8)},
        {"exactly count characters fit", 8, 3, "abc", 3, S("abc\0####", 8)},
        {"cut at count, NUL after, -1", 8, 2, "abc", -1, S("ab\0#####", 8)},
        {"count 0 leaves the empty text", 8, 0, "abc", -1, S("\0#######", 8)},
        {"truncate: fits", 4, _TRUNCATE, "abc", 3, S("abc\0", 4)},
        {"truncate: cut to size - 1", 4, _TRUNCATE, "abcd", -1, S("abc\0", 4)},
        {"count beyond size, text fits", 4, 10, "ab", 2, S("ab\0#", 4)},
        {"count beyond size, text does not fit: emptied", 4, 10, "abcd", -1, S("\0###", 4)},
        {"count equals size, text does not fit: emptied", 4, 4, "abcd", -1, S("\0###", 4)},
        {"empty text", 2, 1, "", 0, S("\0#", 2)},
    };
    ExpectEachCase(cases, [](const Case& c, char* buffer) {
        return CallVsnprintfS(buffer, c.bufferSize, c.count, "%s", c.text);
    });
}

TEST(CrtTest, VsnprintfSCutsALongDebugLine) {
    const std::string app(2000, 'a');
    char buffer[1024] = {};
    const int result = CallVsnprintfS(buffer, sizeof(buffer), sizeof(buffer) - 1, "name = %s; msg = %s;\n",
                                      app.c_str(), "m");
    // The 7 characters of "name = " and 2000 of app exceed the count of 1023, so the text is cut
    // there and the NUL takes byte 1024.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(std::strlen(buffer), 1023u);
    EXPECT_EQ(std::string(buffer, 7), "name = ");
}

TEST(CrtTest, VsnprintfSRefusesNoBuffer) {
    EXPECT_EQ(CallVsnprintfS(nullptr, 4, 3, "%s", "a"), -1);
    char buffer[1] = {kFill};
    EXPECT_EQ(CallVsnprintfS(buffer, 0, 0, "%s", "a"), -1);
    EXPECT_EQ(buffer[0], kFill);
}

}  // namespace
