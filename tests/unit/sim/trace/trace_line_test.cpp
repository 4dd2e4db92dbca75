// Trace lines: valid JSON whatever bytes a peer sent, and read back as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/trace/trace_line.h"

namespace {

using vantu::trace::FormatTraceLine;
using vantu::trace::ParseTraceLine;
using vantu::trace::TraceLine;

// A line with every member set, its texts holding what must be escaped.
TraceLine EveryMemberSet() {
    TraceLine line;
    line.t = 1.25;
    line.event = "drop";
    line.app = "1000_app";
    line.channel = 1;
    line.id = 2147483647;
    // Holds a quote, a backslash and a newline, which JSON text cannot carry unescaped.
    line.method = "get\"nick\\name\n";
    line.bytes = 1048576;
    line.message = "request";
    line.direction = "in";
    line.reason = "queue full";
    line.verdict = "no reply: \"x\"";
    // The length is given so that the NUL at the end is kept: 21 characters and the NUL make 22.
    // Built from the literal alone, the string would stop before it.
    line.url = std::string("app://a/b/getinfo.fun\0", 22);
    line.body = "{\"succeed\":true}";
    line.lost = 3;
    return line;
}

TEST(TraceLineTest, ALineReadsBackAsItWasWritten) {
    const TraceLine request = EveryMemberSet();
    const std::string text = FormatTraceLine(request);
    // A trace record must stay on one line, so the newline inside the method has to come out
    // escaped.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    const std::optional<TraceLine> read = ParseTraceLine(text);
    ASSERT_TRUE(read) << text;
    EXPECT_DOUBLE_EQ(read->t, 1.25);
    EXPECT_EQ(read->event, "drop");
    EXPECT_EQ(read->app, "1000_app");
    EXPECT_EQ(read->channel, 1u);
    EXPECT_EQ(read->id, 2147483647);
    // Compared with the input rather than a literal, so the escaped characters must come back as
    // the same bytes.
    EXPECT_EQ(read->method, request.method);
    EXPECT_EQ(read->bytes, 1048576u);
    EXPECT_EQ(read->message, "request");
    EXPECT_EQ(read->direction, "in");
    EXPECT_EQ(read->reason, "queue full");
    EXPECT_EQ(read->verdict, request.verdict);
    EXPECT_EQ(read->url, request.url);
    EXPECT_EQ(read->body, request.body);
    EXPECT_EQ(read->lost, 3u);
}

// Each member under its own name and in its place, as scripts that read the
// trace by name and the docs' samples expect; reading back alone would pass
// two names swapped in the writer and the reader together.
TEST(TraceLineTest, EveryMemberIsWrittenUnderItsNameInItsPlace) {
    EXPECT_EQ(FormatTraceLine(EveryMemberSet()),
              R"({"t":1.250000,"event":"drop","app":"1000_app","channel":1,"id":2147483647,)"
              R"("method":"get\"nick\\name\u000a","bytes":1048576,"message":"request","direction":"in",)"
              R"("reason":"queue full","verdict":"no reply: \"x\"","url":"app://a/b/getinfo.fun\u0000",)"
              R"("body":"{\"succeed\":true}","lost":3})");
}

// Channel, id, method and bytes are written as null when unset, whereas message, direction,
// reason, verdict, url, body and lost do not appear at all.
TEST(TraceLineTest, AbsentValuesAreNullAndOptionalMembersAreLeftOut) {
    TraceLine disconnect;
    disconnect.event = "disconnect";
    disconnect.app = "7_x";
    EXPECT_EQ(FormatTraceLine(disconnect),
              "{\"t\":0.000000,\"event\":\"disconnect\",\"app\":\"7_x\",\"channel\":null,\"id\":null,"
              "\"method\":null,\"bytes\":null}");
}

TEST(TraceLineTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    struct Case {
        const char* name;
        std::string method;
        std::string json;  // how the method is written
        std::string read;  // what a reader gets back
    };
    // Each byte that fits no valid sequence gives one U+FFFD, which is EF BF BD in UTF-8: the cut
    // sequence E2 82 gives two and the encoded surrogate ED A0 80 gives three. Control bytes, 7F
    // included, are escaped instead and read back unchanged; their explicit length of 4 keeps the
    // NUL.
    for (const Case& c : std::vector<Case>{
             {"Utf8PassesThrough", "Zo\xC3\xAB \xE2\x82\xAC", "\"Zo\xC3\xAB \xE2\x82\xAC\"", "Zo\xC3\xAB \xE2\x82\xAC"},
             {"LoneContinuation", "a\x80z", "\"a\\ufffdz\"", "a\xEF\xBF\xBDz"},
             {"CutSequence", "a\xE2\x82", "\"a\\ufffd\\ufffd\"", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
             {"Overlong", "\xC0\xAF", "\"\\ufffd\\ufffd\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
             {"Surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
             {"ControlBytes", std::string("\x01\t\x7F\0", 4), "\"\\u0001\\u0009\\u007f\\u0000\"",
              std::string("\x01\t\x7F\0", 4)}}) {
        TraceLine line;
        line.event = "request";
        line.method = c.method;
        const std::string text = FormatTraceLine(line);
        // Searching with the key in front and the comma behind matches the whole value, so extra
        // bytes at either end would fail.
        EXPECT_NE(text.find("\"method\":" + c.json + ","), std::string::npos) << c.name << ": " << text;
        const std::optional<TraceLine> read = ParseTraceLine(text);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->method, c.read) << c.name;
    }
}

TEST(TraceLineTest, TextThatIsNotATraceLineIsRefusedAndUnknownMembersAreSkipped) {
    // Among these are a missing event, a missing time, a time that is text, something after the
    // closing brace, a comma before it, an unknown escape and a string without its closing quote.
    for (const char* text : {"", "ready Vantu_1", "{", "{\"t\":1}", "{\"event\":\"reply\"}",
                             "{\"t\":\"soon\",\"event\":\"reply\"}", "{\"t\":1,\"event\":\"reply\"} trailing",
                             "{\"t\":1,\"event\":\"reply\",}", "{\"t\":1,\"event\":\"a\\q\"}",
                             "{\"t\":1,\"event\":\"unterminated}"}) {
        EXPECT_FALSE(ParseTraceLine(text)) << text;
    }
    // Numbers that their member's type cannot hold are refused, not cast.
    for (const char* members : {"\"id\":2147483648", "\"id\":-2147483649", "\"id\":1.5", "\"channel\":-1",
                                "\"channel\":4294967296", "\"bytes\":18446744073709551616", "\"bytes\":1e300",
                                "\"bytes\":-1", "\"lost\":-1", "\"lost\":1e20", "\"lost\":0.5"}) {
        const std::string text = std::string("{\"t\":1,\"event\":\"reply\",") + members + "}";
        EXPECT_FALSE(ParseTraceLine(text)) << text;
    }
    // The number is well-formed JSON, but it is beyond the range of a double.
    EXPECT_FALSE(ParseTraceLine("{\"t\":1e999,\"event\":\"reply\"}")) << "a time that is not finite";
    // The accepted side of the same limits. The bytes value is 2^64 - 2048, the largest number
    // below 2^64 that a double holds exactly; UINT64_MAX itself would round up to 2^64 as a
    // double.
    const std::optional<TraceLine> edges = ParseTraceLine(
        "{\"t\":1,\"event\":\"reply\",\"id\":-2147483648,\"channel\":4294967295,\"bytes\":18446744073709549568,"
        "\"lost\":0}");
    ASSERT_TRUE(edges);
    EXPECT_EQ(edges->id, INT32_MIN);
    EXPECT_EQ(edges->channel, UINT32_MAX);
    EXPECT_EQ(edges->bytes, 18446744073709549568u);
    // Members the reader does not know are passed over whether they hold text or null, so a line
    // with added members can still be read.
    const std::optional<TraceLine> newer = ParseTraceLine("{\"t\":2,\"event\":\"reply\",\"later\":\"x\",\"n\":null}");
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->event, "reply");
}

}  // namespace
