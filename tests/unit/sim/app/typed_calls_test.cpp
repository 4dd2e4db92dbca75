// The typed calls' URLs and their readers of replies: what a URL can carry,
// how a text is stored, and which replies are what their request gets.
#include "sim/app/typed_calls.h"

#include <gtest/gtest.h>

#include <string>

namespace vantu::app {
namespace {

using namespace std::string_literals;

// A failed outcome's result and whether its message holds the part.
template <typename Value>
testing::AssertionResult FailsWith(const Outcome<Value>& outcome, vantu_result result, const std::string& part) {
    // Success is ruled out first because error() has a meaning only for a failed outcome.
    if (outcome) {
        return testing::AssertionFailure() << "it succeeded";
    }
    // Code and message must both fit. The message is searched for a part, so its other wording can
    // change without touching the callers.
    if (outcome.error().code != result || outcome.error().message.find(part) == std::string::npos) {
        return testing::AssertionFailure() << "result " << outcome.error().code << ": " << outcome.error().message;
    }
    return testing::AssertionSuccess();
}

TEST(TypedCallUrlTest, StoredTextsAreJsonStringsInOneRequest) {
    const Outcome<std::string> url =
        SetAppConfigUrl({{"units", "metric"}, {"quoted", "say \"hi\" \\ \n\x01"}, {"empty", ""}, {"eq", "a=b"}});
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(*url, "app://vantu/app/setappconfig.fun?units=\"metric\"&quoted=\"say \\\"hi\\\" \\\\ \\n\\u0001\""
                    "&empty=\"\"&eq=\"a=b\"");
    // The number goes in bare, while stored values are put in JSON quotes.
    EXPECT_EQ(*NicknameUrl("10001"), "app://vantu/app/getnickname.fun?uin=10001");
    // Here the name stands on the value side of "field=", so it may hold the '=' that
    // SetAppConfigUrl refuses in a name.
    EXPECT_EQ(*GetAppConfigUrl("a=b"), "app://vantu/app/getappconfig.fun?field=a=b");
}

TEST(TypedCallUrlTest, TextsTheUrlCannotCarryAreRefusedWithTheReason) {
    // Nothing in the URL is percent-decoded, so an '&' in a value would start a new pair; it is
    // refused, not escaped.
    EXPECT_TRUE(FailsWith(SetAppConfigUrl({{"a", "x&y"}}), VANTU_INVALID_ARGUMENT, "the value of \"a\" \"x&y\" holds '&'"));
    // The s suffix keeps the bytes behind the NUL, where a plain literal would end at "x". The
    // message shows the NUL as \x00 to stay readable.
    EXPECT_TRUE(FailsWith(SetAppConfigUrl({{"a", "x\0y"s}}), VANTU_INVALID_ARGUMENT, "\"x\\x00y\" holds a NUL"));
    EXPECT_TRUE(FailsWith(SetAppConfigUrl({{"a=b", "1"}}), VANTU_INVALID_ARGUMENT, "holds '='"));
    EXPECT_TRUE(FailsWith(SetAppConfigUrl({{"a&b", "1"}}), VANTU_INVALID_ARGUMENT, "holds '&'"));
    EXPECT_TRUE(FailsWith(SetAppConfigUrl({{"", "1"}}), VANTU_INVALID_ARGUMENT, "must not be empty"));
    EXPECT_TRUE(FailsWith(GetAppConfigUrl(""), VANTU_INVALID_ARGUMENT, "must not be empty"));
    // Let through, this name would add a second field pair to the request.
    EXPECT_TRUE(FailsWith(GetAppConfigUrl("a&field=b"), VANTU_INVALID_ARGUMENT, "holds '&'"));
    EXPECT_TRUE(FailsWith(OpenChatUrl("1\0"s), VANTU_INVALID_ARGUMENT, "holds a NUL"));
}

TEST(TypedCallReplyTest, GetInfoTakesAnObjectOfFourTextsFollowedByANul) {
    // The s suffix makes the closing NUL part of the reply. The first bad reply below is without
    // the suffix and so without that NUL.
    const Outcome<UserInfo> info =
        ReadUserInfo("{\"key\":\"k\",\"longnickname\":\"L \\\"q\\\"\",\"nickname\":\"n\",\"uin\":\"10001\"}\0"s);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->key, "k");
    EXPECT_EQ(info->longnickname, "L \"q\"");
    EXPECT_EQ(info->nickname, "n");
    EXPECT_EQ(info->uin, "10001");

    const struct {
        std::string reply;
        const char* why;
    } bad[] = {
        {"{\"key\":\"k\",\"longnickname\":\"\",\"nickname\":\"n\",\"uin\":\"1\"}", "NUL byte"},
        {"not json\0"s, "not JSON"},
        {"[\"key\",\"longnickname\",\"nickname\",\"uin\"]\0"s, "not a JSON object"},
        {"{\"key\":\"k\",\"longnickname\":\"\",\"nickname\":\"n\",\"uin\":10001}\0"s, "\"uin\" is missing or not a text"},
        {"{\"key\":\"k\",\"nickname\":\"n\",\"uin\":\"1\"}\0"s, "\"longnickname\" is missing"},
        {"{\"key\":\"k\\u0000\",\"longnickname\":\"\",\"nickname\":\"n\",\"uin\":\"1\"}\0"s, "holds a NUL"},
        // Nesting deep enough to run a recursive reader's stack out.
        {std::string(1'000'000, '[') + "\0"s, "not JSON"},
    };
    for (const auto& c : bad) {
        // Cut to 40 bytes so that a failure does not print the million brackets.
        EXPECT_TRUE(FailsWith(ReadUserInfo(c.reply), VANTU_BAD_REPLY, c.why)) << c.reply.substr(0, 40);
    }
}

TEST(TypedCallReplyTest, NicknameAndStoreRepliesHaveTheirOneForm) {
    // A nickname comes as raw UTF-8 with one NUL behind it, not as JSON, so the bytes are returned
    // unchanged.
    EXPECT_EQ(*ReadNickname("Zo\xC3\xAB\0"s), "Zo\xC3\xAB");
    // A lone NUL is an empty nickname, while a reply of no bytes is refused below.
    EXPECT_EQ(*ReadNickname("\0"s), "");
    // No bytes, no closing NUL, and a NUL inside as well as at the end.
    for (const std::string& bad : {""s, "Ann"s, "A\0nn\0"s}) {
        EXPECT_TRUE(FailsWith(ReadNickname(bad), VANTU_BAD_REPLY, "one NUL byte")) << bad;
    }
    EXPECT_EQ(*ReadStored("{\"succeed\":true}"), true);
    EXPECT_EQ(*ReadStored("{\"succeed\":false}"), false);
    // Unlike the nickname and getinfo replies, this one comes without a NUL, and one at its end
    // makes it a bad reply.
    EXPECT_TRUE(FailsWith(ReadStored("{\"succeed\":true}\0"s), VANTU_BAD_REPLY, "neither"));
}

TEST(TypedCallReplyTest, AStoredValueIsReadAsJson) {
    // Texts come back unescaped, other values as their JSON text: 42 gives "42", and the object
    // loses the spaces around it but keeps its inside. The name a"b makes the reply as a whole
    // invalid JSON, so the value has to be found behind the name as it was sent.
    const struct {
        const char* name;
        std::string reply;
        // Empty optional and empty text differ: the first is the answer to "succeed":false, the
        // second a stored "".
        std::optional<std::string> value;
    } read[] = {
        {"units", "{\"succeed\":true,\"units\":\"metric\"}", "metric"},
        {"q", "{\"succeed\":true,\"q\":\"say \\\"hi\\\" \\u00e9\\n\"}", "say \"hi\" \xC3\xA9\n"},
        {"n", "{\"succeed\":true,\"n\":42}", "42"},
        {"o", "{\"succeed\":true,\"o\": {\"a\":[1,true]} }", "{\"a\":[1,true]}"},
        {"e", "{\"succeed\":true,\"e\":\"\"}", ""},
        // The field name is copied in unescaped.
        {"a\"b", "{\"succeed\":true,\"a\"b\":\"x\"}", "x"},
        {"never", "{\"succeed\":false}", std::nullopt},
    };
    for (const auto& c : read) {
        // Two layers: the outcome tells whether the reply could be read, the optional inside it
        // whether there was a value.
        const Outcome<std::optional<std::string>> value = ReadStoredValue(c.name, c.reply);
        ASSERT_TRUE(value) << c.reply << ": " << value.error().message;
        EXPECT_EQ(*value, c.value) << c.reply;
    }
    // Two kinds of failure: a reply framed as expected whose value does not parse, such as 1 2,
    // and one without the frame, such as another field's name or a missing closing brace, which
    // gets the "neither" message.
    const struct {
        const char* name;
        std::string reply;
        const char* why;
    } bad[] = {
        {"plain", "{\"succeed\":true,\"plain\":hi}", "is not JSON"},
        {"empty", "{\"succeed\":true,\"empty\":}", "is not JSON"},
        {"two", "{\"succeed\":true,\"two\":1 2}", "is not JSON"},
        {"nul", "{\"succeed\":true,\"nul\":\"a\\u0000b\"}", "holds a NUL"},
        {"units", "{\"succeed\":true,\"other\":\"metric\"}", "neither the field \"units\""},
        {"units", "{\"succeed\":true,\"units\":\"metric\"", "neither the field"},
        {"deep", "{\"succeed\":true,\"deep\":" + std::string(1'000'000, '[') + "}", "is not JSON"},
    };
    for (const auto& c : bad) {
        EXPECT_TRUE(FailsWith(ReadStoredValue(c.name, c.reply), VANTU_BAD_REPLY, c.why)) << c.reply.substr(0, 40);
    }
}

}  // namespace
}  // namespace vantu::app
