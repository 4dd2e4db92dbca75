#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

class JsonWriterCases : public testing::TestWithParam<WriteCase> {};

TEST_P(JsonWriterCases, WritesCompactText) {
    EXPECT_EQ(JsonWriter().Write(GetParam().make()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, JsonWriterCases, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Every byte but NUL, against the escape rules written out independently.
TEST(JsonWriter, EscapesExactlyQuoteBackslashAndControlBytes) {
    for (int byte = 1; byte < 256; ++byte) {
        std::string expected;
        switch (byte) {
            case '"': expected = "\\\""; break;
            case '\\': expected = "\\\\"; break;
            case 0x08: expected = "\\b"; break;
            case 0x0C: expected = "\\f"; break;
            case 0x0A: expected = "\\n"; break;
            case 0x0D: expected = "\\r"; break;
            case 0x09: expected = "\\t"; break;
            default:
                if (byte < 0x20) {
                    char escape[7];
                    std::snprintf(escape, sizeof(escape), "\\u%04X", byte);
                    expected = escape;
                } else {
                    expected = std::string(1, static_cast<char>(byte));
                }
        }
        EXPECT_EQ(JsonWriter().Write(Text(std::string(1, static_cast<char>(byte)))), "\"" + expected + "\"")
            << "byte 0x" << std::hex << byte;
    }
}

TEST(JsonWriter, EachWriteStartsFromEmptyText) {
    JsonWriter writer;
    JsonValue first;
    first["a"] = Text("1");
    EXPECT_EQ(writer.Write(first), R"({"a":"1"})");
    EXPECT_EQ(writer.Write(Text("2")), R"("2")");
    EXPECT_EQ(writer.Write(JsonValue()), "null");
}

}  // namespace
