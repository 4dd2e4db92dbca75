#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "json/json_value.h"

namespace {

JsonValue Text(const std::string& text) {
    return JsonValue(text);
}

std::string Repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

struct WriteCase {
    const char* name;
    std::function<JsonValue()> make;
    std::string expected;
};

const WriteCase kWriteCases[] = {
    {"Null", [] { return JsonValue(); }, "null"},
    {"EmptyString", [] { return Text(""); }, R"("")"},
    {"NineteenByteExample",
     [] {
         JsonValue v;
         v["b"] = Text("x\"y");
         v["a"] = Text("");
         return v;
     },
     R"({"a":"","b":"x\"y"})"},
    {"GetInfoOrder",
     [] {
         JsonValue v;
         v["uin"] = Text("10001");
         v["key"] = Text("0123456789abcdef0123456789abcdef");
         v["nickname"] = Text("Alex");
         v["longnickname"] = Text("Alex L.");
         return v;
     },
     R"({"key":"0123456789abcdef0123456789abcdef","longnickname":"Alex L.","nickname":"Alex","uin":"10001"})"},
    {"PrefixNameFirst",
     [] {
         JsonValue v;
         v["nickname"] = Text("2");
         v["nick"] = Text("1");
         return v;
     },
     R"({"nick":"1","nickname":"2"})"},
    {"HighBytesSortAfterAscii",
     [] {
         JsonValue v;
         v["\xC3\xA9"] = Text("2");
         v["z"] = Text("1");
         return v;
     },
     "{\"z\":\"1\",\"\xC3\xA9\":\"2\"}"},
    {"NamesAreEscaped",
     [] {
         JsonValue v;
         v["a\"b\\c\n"];
         return v;
     },
     R"({"a\"b\\c\n":null})"},
    {"NestedObject",
     [] {
         JsonValue v;
         v["o"]["k"] = Text("v");
         v["n"];
         return v;
     },
     R"({"n":null,"o":{"k":"v"}})"},
    {"Utf8Unchanged", [] { return Text("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/\x7F"); },
     "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/\x7F\""},
    {"EscapesBeyondReservedRoom", [] { return Text(Repeated("\"\x1F", 1500)); },
     "\"" + Repeated("\\\"\\u001F", 1500) + "\""},
};

// Named so that the test's full name is the same in every run.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class JsonWriterCases : public testing::TestWithParam<WriteCase> {};

TEST_P(JsonWriterCases, WritesCompactText) {
    EXPECT_EQ(JsonWriter().Write(GetParam().make()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, JsonWriterCases, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// The escape rules written out independently of the writer.
std::string Escaped(int byte) {
    switch (byte) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case 0x08: return "\\b";
        case 0x0C: return "\\f";
        case 0x0A: return "\\n";
        case 0x0D: return "\\r";
        case 0x09: return "\\t";
        default:
            if (byte < 0x20) {
                char escape[7];
                std::snprintf(escape, sizeof(escape), "\\u%04X", byte);
                return escape;
            }
            return std::string(1, static_cast<char>(byte));
    }
}

// Every byte but NUL.
TEST(JsonWriter, EscapesExactlyQuoteBackslashAndControlBytes) {
    for (int byte = 1; byte < 256; ++byte) {
        EXPECT_EQ(JsonWriter().Write(Text(std::string(1, static_cast<char>(byte)))), "\"" + Escaped(byte) + "\"")
            << "byte 0x" << std::hex << byte;
    }
}

// Longer texts are scanned a word at a time, the bytes past the last whole
// word with the word that ends the text: every byte, at every offset within
// and across a word, among plain bytes on both sides, in texts of every
// length up to three words.
TEST(JsonWriter, EscapesEveryByteAtEveryOffsetOfALongerText) {
    for (std::size_t length = 2; length <= 24; ++length) {
        const std::string filler(length, 'a');
        for (int byte = 1; byte < 256; ++byte) {
            for (std::size_t offset = 0; offset < filler.size(); ++offset) {
                std::string text = filler;
                text[offset] = static_cast<char>(byte);
                const std::string expected =
                    "\"" + filler.substr(0, offset) + Escaped(byte) + filler.substr(offset + 1) + "\"";
                ASSERT_EQ(JsonWriter().Write(Text(text)), expected)
                    << "byte 0x" << std::hex << byte << " at " << std::dec << offset << " of " << length;
            }
        }
    }
}

// The writer makes room before each quoted text, measuring long ones and
// trusting the room for short ones. Texts of every length around those
// bounds, all of their bytes escaped, behind members that fill the writer's
// own buffer to several depths: each is written in full, and nothing is
// written past the writer, where a guard lies.
TEST(JsonWriter, WritesEveryTextWithinItsOwnStorage) {
    struct Guarded {
        JsonWriter writer;
        unsigned char guard[16384];
    };
    for (const std::size_t filled : {0, 500, 1000, 1500, 1900, 2040}) {
        for (std::size_t length = 1; length <= 520; ++length) {
            // A fresh writer each time, so that its own buffer is the one written.
            const auto guarded = std::make_unique<Guarded>();
            std::memset(guarded->guard, 0xA5, sizeof(guarded->guard));
            JsonValue value;
            value["a"] = Text(std::string(filled, 'a'));
            value["b"] = Text(std::string(length, '\x01'));
            const std::string expected =
                "{\"a\":\"" + std::string(filled, 'a') + "\",\"b\":\"" + Repeated("\\u0001", length) + "\"}";
            ASSERT_EQ(guarded->writer.Write(value), expected) << filled << " bytes, then " << length << " escaped";
            ASSERT_EQ(std::count(guarded->guard, guarded->guard + sizeof(guarded->guard), 0xA5),
                      static_cast<std::ptrdiff_t>(sizeof(guarded->guard)))
                << "written past the writer: " << filled << " bytes, then " << length << " escaped";
        }
    }
}

// A text that outgrows the writer's buffer moves what was written before it.
TEST(JsonWriter, TextWrittenBeforeGrowingIsKept) {
    for (const std::size_t before : {1, 1000, 2000}) {
        JsonValue value;
        value["a"] = Text(std::string(before, 'a'));
        value["b"] = Text(Repeated("\n", 3000));
        EXPECT_EQ(JsonWriter().Write(value),
                  "{\"a\":\"" + std::string(before, 'a') + "\",\"b\":\"" + Repeated("\\n", 3000) + "\"}");
    }
}

TEST(JsonWriter, EachWriteStartsFromEmptyText) {
    JsonWriter writer;
    JsonValue first;
    first["a"] = Text("1");
    EXPECT_EQ(writer.Write(first), R"({"a":"1"})");
    EXPECT_EQ(writer.Write(Text("2")), R"("2")");
    EXPECT_EQ(writer.Write(JsonValue()), "null");
    // Also once the text has outgrown the writer's own buffer.
    EXPECT_EQ(writer.Write(Text(Repeated("\\", 2000))), "\"" + Repeated("\\\\", 2000) + "\"");
    EXPECT_EQ(writer.Write(Text("3")), R"("3")");
}

}  // namespace
