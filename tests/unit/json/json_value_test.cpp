#include "json/json_value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "json/json_writer.h"

// String storage comes from nothrow array new. These replacements let a test
// make that allocation fail; every array form goes through malloc and free so
// that allocation and release always match.
namespace {
std::atomic<bool> g_refuseNothrowArrays{false};
}  // namespace

void* operator new[](std::size_t size) {
    if (void* block = std::malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return g_refuseNothrowArrays ? nullptr : std::malloc(size != 0 ? size : 1);
}
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

class NoStringStorage {
public:
    NoStringStorage() { g_refuseNothrowArrays = true; }
    ~NoStringStorage() { g_refuseNothrowArrays = false; }
    NoStringStorage(const NoStringStorage&) = delete;
    NoStringStorage& operator=(const NoStringStorage&) = delete;
};

std::string Written(const JsonValue& value) {
    return JsonWriter().Write(value);
}

TEST(JsonValue, DefaultIsNullAndMemberAccessMakesAnObject) {
    JsonValue value;
    EXPECT_EQ(value.kind(), JsonValue::Kind::kNull);

    JsonValue& member = value["a"];
    EXPECT_EQ(value.kind(), JsonValue::Kind::kObject);
    EXPECT_EQ(member.kind(), JsonValue::Kind::kNull);
    EXPECT_EQ(&value["a"], &member);
    EXPECT_EQ(value.MemberCount(), 1u);
}

TEST(JsonValue, SettingAnExistingMemberKeepsOneWithTheLastValue) {
    JsonValue value;
    value["b"] = JsonValue(std::string("first"));
    value["a"] = JsonValue(std::string("other"));
    value["b"] = JsonValue(std::string("last"));
    EXPECT_EQ(Written(value), R"({"a":"other","b":"last"})");
}

TEST(JsonValue, MembersAreOrderedByUnsignedBytesWithPrefixFirst) {
    // Around the 23 bytes that a member keeps for its name in place.
    const std::string n23(23, 'n');
    const std::vector<std::string> sorted = {"",        "A",        "Z",         "a",
                                             "nick",    "nickname", "nicl",      n23,
                                             n23 + "a", n23 + "ab", n23 + "b",   n23 + std::string(40, 'c'),
                                             "z",       "\x7F",     "\x80\x80", "\xC3\xA9",
                                             "\xFF"};
    // Set in an order unrelated to the sorted one.
    JsonValue value;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        value[sorted[(i * 5 + 3) % sorted.size()].c_str()];
    }
    ASSERT_EQ(value.MemberCount(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(value.MemberName(i), sorted[i]) << "position " << i;
    }
}

TEST(JsonValue, TextEndsAtFirstNul) {
    const JsonValue value(std::string("ab\0cd", 5));
    EXPECT_EQ(value.Text(), "ab");
    // The NUL is looked for eight bytes at a time: at every offset of a few words.
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (std::size_t nul = 0; nul < letters.size(); ++nul) {
        std::string text = letters;
        text[nul] = '\0';
        EXPECT_EQ(JsonValue(text).Text(), letters.substr(0, nul)) << "NUL at " << nul;
    }
    EXPECT_EQ(JsonValue(letters).Text(), letters);
}

// Texts up to the room inside a value are copied in overlapping pieces: every
// length up to it and a little past it survives being stored, copied and
// moved. Each length has other bytes than the one before, whose values may
// have stood in the same place.
TEST(JsonValue, TextOfEveryLengthIsKeptWholeThroughCopiesAndMoves) {
    for (std::size_t length = 0; length <= JsonValue::kInlineText + 8; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char>('A' + (i * 7 + length) % 26);
        }
        SCOPED_TRACE(text);
        const JsonValue stored(text);
        const JsonValue copied(stored);
        JsonValue source(stored);
        JsonValue moved(std::move(source));
        JsonValue assigned;
        assigned = std::move(moved);
        EXPECT_EQ(stored.Text(), text);
        EXPECT_EQ(copied.Text(), text);
        EXPECT_EQ(assigned.Text(), text);
        EXPECT_EQ(assigned.Text().data()[length], '\0');
    }
}

TEST(JsonValue, CopyIsDeep) {
    JsonValue original;
    original["s"] = JsonValue(std::string("one"));
    original["o"]["k"] = JsonValue(std::string("inner"));
    // Longer than fits in a value, so it has storage of its own.
    const std::string longText(100, 'L');
    original["o"]["long"] = JsonValue(longText);

    JsonValue copy(original);
    copy["s"] = JsonValue(std::string("changed"));
    copy["o"]["k"] = JsonValue(std::string("changed"));
    copy["o"]["new"];
    JsonValue assigned;
    assigned = original;
    original["o"]["k"] = JsonValue(std::string("later"));

    copy["o"]["long"] = JsonValue(std::string("short now"));

    EXPECT_EQ(Written(copy), R"({"o":{"k":"changed","long":"short now","new":null},"s":"changed"})");
    EXPECT_EQ(Written(assigned), R"({"o":{"k":"inner","long":")" + longText + R"("},"s":"one"})");
    EXPECT_EQ(Written(original), R"({"o":{"k":"later","long":")" + longText + R"("},"s":"one"})");
}

TEST(JsonValue, AssignmentFromWithinItselfCopiesBeforeReplacing) {
    JsonValue value;
    value["a"]["b"] = JsonValue(std::string("x"));
    value = value["a"];
    EXPECT_EQ(Written(value), R"({"b":"x"})");

    // Moved rather than copied: the member's content is taken before the
    // members it lives among are freed.
    JsonValue parent;
    parent["a"]["b"] = JsonValue(std::string(100, 'y'));
    parent["a"]["c"] = JsonValue(std::string("z"));
    parent = std::move(parent["a"]);
    EXPECT_EQ(Written(parent), R"({"b":")" + std::string(100, 'y') + R"(","c":"z"})");

    JsonValue nested;
    nested["k"] = JsonValue(std::string("v"));
    nested["self"] = nested;
    EXPECT_EQ(Written(nested), R"({"k":"v","self":{"k":"v","self":null}})");
}

TEST(JsonValue, MemberReferencesSurviveInsertions) {
    JsonValue value;
    value["m"] = JsonValue(std::string("x"));
    // The source reference is taken before the target member is inserted.
    value["a"] = value["m"];
    JsonValue& held = value["n"];
    for (int i = 0; i < 100; ++i) {
        value[("k" + std::to_string(i)).c_str()];
    }
    held = JsonValue(std::string("y"));
    EXPECT_EQ(value["a"].Text(), "x");
    EXPECT_EQ(value["n"].Text(), "y");
}

// Texts that need storage of their own: the shortest that does not fit in the
// value, and one well past it.
TEST(JsonValue, StringWithoutStorageHoldsNoTextAndIsWrittenEmpty) {
    for (const std::size_t length : {JsonValue::kInlineText + 1, std::size_t{300}}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'k');
        const JsonValue stored(text);
        JsonValue object;
        {
            NoStringStorage refuse;
            const JsonValue starved(std::string(length, 'l'));
            EXPECT_EQ(starved.kind(), JsonValue::Kind::kString);
            EXPECT_FALSE(starved.HasText());
            EXPECT_EQ(starved.Text(), "");
            object["starved"] = starved;
            object["copied"] = stored;
        }
        EXPECT_TRUE(stored.HasText());
        EXPECT_EQ(stored.Text(), text);
        EXPECT_FALSE(object["starved"].HasText());
        EXPECT_FALSE(object["copied"].HasText());
        const JsonValue copyOfStarved(object["starved"]);
        EXPECT_FALSE(copyOfStarved.HasText());
        EXPECT_EQ(Written(object), R"({"copied":"","starved":""})");
    }
}

// A short text lives inside the value, so it is kept, and copied, with no
// storage to be had. What counts is the text up to its first NUL.
TEST(JsonValue, ShortTextIsKeptInTheValueWhenStorageIsRefused) {
    const std::string longest(JsonValue::kInlineText, 's');
    const std::string cutShort = "ab" + std::string(1, '\0') + std::string(300, 'x');
    const struct {
        std::string given;
        std::string kept;
    } cases[] = {{"", ""}, {"k", "k"}, {longest, longest}, {cutShort, "ab"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.size());
        const JsonValue before(c.given);
        JsonValue object;
        {
            NoStringStorage refuse;
            const JsonValue made(c.given);
            EXPECT_TRUE(made.HasText());
            EXPECT_EQ(made.Text(), c.kept);
            object["made"] = made;
            object["copied"] = before;
        }
        EXPECT_TRUE(object["made"].HasText());
        EXPECT_TRUE(object["copied"].HasText());
        EXPECT_EQ(Written(object), "{\"copied\":\"" + c.kept + "\",\"made\":\"" + c.kept + "\"}");
    }
}

}  // namespace
