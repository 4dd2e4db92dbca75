// Requests played by apps against the loaded plug-in, with the replies' exact
// bytes and the host calls each one caused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/services.h"
#include "sim/services/host_program_api.h"
#include "tests/support/plugin_harness.h"

using namespace std::string_literals;
using vantu::services::WideString;
namespace host = vantu::services::test;

namespace {

// The sender's leading digits are its app number. kAppNumber has to match them, because tests
// write to the store under the number and then read the value back through requests sent as kApp.
constexpr const char* kApp = "1000_weather";
constexpr std::uint32_t kAppNumber = 1000;
constexpr std::uint32_t kSelf = 10001;
// Comes back as the key member of getinfo. The expected replies spell it out again, so a change
// here has to be made there too.
const WideString kSignature = VANTU_WIDE("0123456789abcdef0123456789ABCDEF");

// Gives every test a started plug-in and a host that knows two contacts. The second has quotes in
// its nickname, which show whether a reply escapes text, and no long nickname.
class RequestHandlingTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::SetSelfUin(kSelf);
        host::SetSignature(kSignature);
        host::SetContacts({{kSelf, VANTU_WIDE("Ann"), WideString(VANTU_WIDE("Ann of the hills"))}, {10002, VANTU_WIDE("Bo \"B\""), std::nullopt}});
        ASSERT_EQ(m_plugin.StartUp(), 1);
    }

    void TearDown() override {
        EXPECT_EQ(m_plugin.ShutDown(), 1);
        // Counted after ShutDown, so that whatever the plug-in releases there is not taken for a
        // leak.
        EXPECT_EQ(host::LiveObjectCount(), 0) << "a host object was not released";
    }

    // The one reply to the request; fails the test unless exactly one came.
    std::string Reply(const std::string& url, const char* sender = kApp) {
        const Exchange exchange = m_plugin.Request(sender, url, 1234);
        // ADD_FAILURE instead of ASSERT_EQ, because the fatal assertions of GoogleTest can be used
        // only in functions that return void. The test goes on with an empty string, which then
        // fails the caller's comparison as well.
        if (exchange.sent.size() != 1) {
            ADD_FAILURE() << url << " got " << exchange.sent.size() << " replies";
            return {};
        }
        const auto& reply = exchange.sent.front();
        EXPECT_TRUE(reply.isResponse);
        EXPECT_EQ(reply.requestId, 1234);
        EXPECT_EQ(reply.target, sender);
        EXPECT_EQ(reply.channelType, kRequestChannelType);
        return reply.payload;
    }

    // Compares the operation's name and not its argument. A test that cares about the argument
    // looks for a whole CallRecord instead.
    static bool Called(const Exchange& exchange, const std::string& operation) {
        return std::any_of(exchange.hostCalls.begin(), exchange.hostCalls.end(),
                           [&](const host::CallRecord& call) { return call.operation == operation; });
    }

    PluginHarness m_plugin;
};

TEST_F(RequestHandlingTest, GetInfoSendsMembersInNameOrderWithTheirNul) {
    // A std::string, so that the '\0' appended below counts in the comparison; as a plain C string
    // the expected text would end before it.
    const std::string expected =
        R"({"key":"0123456789abcdef0123456789ABCDEF","longnickname":"Ann of the hills","nickname":"Ann","uin":"10001"})"s;
    EXPECT_EQ(Reply("app://host/demo/getinfo.fun"), expected + '\0');
    EXPECT_EQ(Reply("app://host/demo/getinfo.fun?uin=10002&x=1"), expected + '\0') << "parameters play no part";
}

TEST_F(RequestHandlingTest, GetInfoEscapesTextsAndPassesUtf8Through) {
    host::SetContacts({{kSelf, VANTU_WIDE("A\"\\\x01/\u00e9"), WideString(VANTU_WIDE("tab\there"))}});
    EXPECT_EQ(Reply("app://host/demo/getinfo.fun"),
              "{\"key\":\"0123456789abcdef0123456789ABCDEF\",\"longnickname\":\"tab\\there\","
              "\"nickname\":\"A\\\"\\\\\\u0001/\xC3\xA9\",\"uin\":\"10001\"}"s + '\0');
}

TEST_F(RequestHandlingTest, GetInfoWithoutLongNicknameKeepsAllFourMembers) {
    host::SetLongNickname(kSelf, std::nullopt);
    EXPECT_EQ(Reply("app://host/demo/getinfo.fun"),
              R"({"key":"0123456789abcdef0123456789ABCDEF","longnickname":"","nickname":"Ann","uin":"10001"})"s +
                  '\0');
    // The same bytes are expected with the core unavailable as well, so the key, nickname and uin
    // must not depend on it.
    host::SetCoreAvailable(false);
    EXPECT_EQ(Reply("app://host/demo/getinfo.fun"),
              R"({"key":"0123456789abcdef0123456789ABCDEF","longnickname":"","nickname":"Ann","uin":"10001"})"s +
                  '\0');
}

TEST_F(RequestHandlingTest, GetNicknameAnswersForTheLastUinWithItsNul) {
    struct Case {
        const char* query;
        std::string reply;
    };
    // The replies are std::string because a const char* would lose the closing NUL.
    const Case cases[] = {
        {"uin=10001", "Ann"s + '\0'},
        {"uin=10001&uin=10002", "Bo \"B\""s + '\0'},  // the last one wins, sent unescaped
        {"name=10001&uin=10002&other=x", "Bo \"B\""s + '\0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Reply("app://host/demo/getnickname.fun?"s + c.query), c.reply) << c.query;
    }
}

// A missing uin is not a refused one: the number stays 0, the host is asked for it, and the empty
// nickname still makes a reply of one byte.
TEST_F(RequestHandlingTest, GetNicknameWithoutUinAsksForNumberZero) {
    const Exchange exchange = m_plugin.Request(kApp, "app://host/demo/getnickname.fun?name=10001");
    ASSERT_EQ(exchange.sent.size(), 1u);
    EXPECT_EQ(exchange.sent.front().payload, "\0"s) << "an empty nickname is its NUL alone";
    // Searches for the whole record, which also proves that the argument was 0.
    EXPECT_NE(std::find(exchange.hostCalls.begin(), exchange.hostCalls.end(),
                        host::CallRecord{"Util::Contact::GetNickname", "0"}),
              exchange.hostCalls.end());
}

TEST_F(RequestHandlingTest, GetNicknameWithARefusedUinGetsNoReply) {
    // One bad uin refuses the request wherever it stands, even beside a valid one. The cases cover
    // letters, an empty value and 99999999999, which is beyond the largest 32-bit number,
    // 4294967295.
    for (const char* query : {"uin=abc", "uin=abc&uin=10001", "uin=10001&uin=", "uin=99999999999"}) {
        const Exchange exchange =
            RequestExpectingNoReply(m_plugin, kApp, "app://host/demo/getnickname.fun?"s + query);
        EXPECT_FALSE(Called(exchange, "Util::Contact::GetNickname")) << query;
    }
}

TEST_F(RequestHandlingTest, OpenChatWinNeverRepliesAndAsksForTheLastValidNumber) {
    struct Case {
        const char* query;
        std::vector<std::uint32_t> windows;
    };
    // An empty query still opens a window, for number 0, just as getnickname asks for 0. A bad uin
    // before or after a good one opens none.
    const Case cases[] = {
        {"uin=10002", {10002}},
        {"uin=10001&x=5&uin=10002", {10002}},
        {"", {0}},
        {"uin=10001&uin=x", {}},
        {"uin=x&uin=10001", {}},
    };
    for (const Case& c : cases) {
        // The expected list covers one request alone, so each case starts from a reset host.
        host::Reset();
        const Exchange exchange = RequestExpectingNoReply(m_plugin, kApp, "app://host/demo/open_chatwin.fun?"s + c.query);
        EXPECT_EQ(vantu::services::ChatWindows(), c.windows) << c.query;
        // An empty window list does not tell whether the host was asked; the call log does.
        if (c.windows.empty()) {
            EXPECT_FALSE(Called(exchange, "Util::ChatSession::OpenContactChatSession")) << c.query;
        }
    }
}

TEST_F(RequestHandlingTest, UnknownMethodsAndCaseVariantsGetNothing) {
    // Near misses of real methods: other case, a space inside the name, an extra digit, a path one
    // segment short and an empty name. Matching must be exact, without trimming or folding case.
    for (const char* url : {"app://host/demo/GetInfo.fun", "app://host/demo/getinfo .fun", "app://host/demo/ getinfo.fun",
                            "app://host/demo/GETNICKNAME.fun?uin=10001", "app://host/demo/Open_chatwin.fun?uin=1",
                            "app://host/demo/setAppConfig.fun?a=1", "app://host/demo/getappconfig2.fun?field=a",
                            "app://demo/getinfo.fun", "app://host/demo/unknown.fun", "",
                            "app://host/demo/.fun?uin=1"}) {
        const Exchange exchange = RequestExpectingNoReply(m_plugin, kApp, url);
        EXPECT_TRUE(exchange.hostCalls.empty()) << Printable(url) << " reached the host";
    }
    EXPECT_TRUE(vantu::services::ChatWindows().empty());
}

TEST_F(RequestHandlingTest, PayloadAfterANulIsIgnored) {
    // The s suffix keeps the text behind the NUL in the request. Were that tail read, 10002 would
    // win as the last uin and the reply would be Bo "B" instead of Ann.
    EXPECT_EQ(Reply("app://host/demo/getnickname.fun?uin=10001\0&uin=10002"s), "Ann"s + '\0');
}

TEST_F(RequestHandlingTest, SetAndGetAppConfigRoundTripWithoutNul) {
    const std::string set = Reply("app://host/demo/setappconfig.fun?theme=%22dark%22&size=12&field=f");
    EXPECT_EQ(set, R"({"succeed":true})");
    // 16 bytes are the JSON text alone; getinfo and getnickname end with a NUL, the config methods
    // do not.
    EXPECT_EQ(set.size(), 16u);
    EXPECT_EQ(Reply("app://host/demo/getappconfig.fun?field=size"), R"({"succeed":true,"size":12})");
    // Percent escapes are not decoded on the way in or out, so %22 stays three characters. Values
    // also get no quotes of their own, which is why 12 reads as a number.
    EXPECT_EQ(Reply("app://host/demo/getappconfig.fun?field=theme"), R"({"succeed":true,"theme":%22dark%22})");
    EXPECT_EQ(Reply("app://host/demo/getappconfig.fun?field=field"), R"({"succeed":true,"field":f})")
        << "a parameter named field is stored like any other";
    EXPECT_EQ(host::ReadStore(kAppNumber, "size"), WideString(VANTU_WIDE("12")));
}

TEST_F(RequestHandlingTest, GetAppConfigCopiesFieldAndValueUnescaped) {
    // Written straight to the store, so that the test covers the reply alone. Unlike in getinfo,
    // quotes and backslashes pass through as they are, and the only change is the conversion to
    // UTF-8: U+00E9 becomes C3 A9.
    ASSERT_TRUE(host::WriteStore(kAppNumber, "a\"b", VANTU_WIDE("\"x\\y\" caf\u00e9")));
    EXPECT_EQ(Reply("app://host/demo/getappconfig.fun?field=a\"b"), "{\"succeed\":true,\"a\"b\":\"x\\y\" caf\xC3\xA9}");
}

TEST_F(RequestHandlingTest, SetAppConfigWithoutParametersSucceedsAndStoresNothing) {
    const Exchange exchange = m_plugin.Request(kApp, "app://host/demo/setappconfig.fun");
    ASSERT_EQ(exchange.sent.size(), 1u);
    EXPECT_EQ(exchange.sent.front().payload, R"({"succeed":true})");
    // With nothing to store, the plug-in must not even ask the core for a service.
    EXPECT_FALSE(Called(exchange, "IVelCore::QueryService"));
}

TEST_F(RequestHandlingTest, SetAppConfigWithAnEmptyValueStoresTheRestAndFails) {
    // Here b has no value and =2 has no name, while a and c are valid. A reply of false therefore
    // does not mean that nothing was written.
    const std::string reply = Reply("app://host/demo/setappconfig.fun?a=1&b=&=2&c=3");
    EXPECT_EQ(reply, R"({"succeed":false})");
    EXPECT_EQ(reply.size(), 17u);
    EXPECT_EQ(host::ReadStore(kAppNumber, "a"), WideString(VANTU_WIDE("1")));
    // Refused, not stored as an empty text.
    EXPECT_EQ(host::ReadStore(kAppNumber, "b"), std::nullopt);
    EXPECT_EQ(host::ReadStore(kAppNumber, "c"), WideString(VANTU_WIDE("3"))) << "one refusal does not stop the others";
}

TEST_F(RequestHandlingTest, GetAppConfigLooksOnlyAtAFirstParameterNamedField) {
    ASSERT_TRUE(host::WriteStore(kAppNumber, "theme", VANTU_WIDE("1")));
    ASSERT_TRUE(host::WriteStore(kAppNumber, "size", VANTU_WIDE("2")));
    // The first field counts here, whereas the last uin wins in getnickname.
    EXPECT_EQ(Reply("app://host/demo/getappconfig.fun?field=theme&field=size"), R"({"succeed":true,"theme":1})");
    // Since theme is stored, x=1&field=theme would get an answer if the plug-in searched past the
    // first parameter. These requests get silence, not succeed false, and must not touch the host.
    for (const char* query : {"", "x=1&field=theme", "field=", "field=&field=theme", "Field=theme", "field"}) {
        const Exchange exchange =
            RequestExpectingNoReply(m_plugin, kApp, "app://host/demo/getappconfig.fun?"s + query);
        EXPECT_TRUE(exchange.hostCalls.empty()) << query;
    }
}

TEST_F(RequestHandlingTest, SendersWithoutAnAppNumberGetNoReplyAndReachNoHost) {
    // No underscore, nothing before it, letters before it, and the number 0, which is not valid as
    // an app number.
    for (const char* sender : {"weather", "_weather", "abc_weather", "0_weather"}) {
        for (const char* url : {"app://host/demo/setappconfig.fun?a=1", "app://host/demo/getappconfig.fun?field=a"}) {
            const Exchange exchange = RequestExpectingNoReply(m_plugin, sender, url);
            EXPECT_TRUE(exchange.hostCalls.empty()) << sender << " " << url;
        }
    }
    // The loop asked to set a=1, so a value here would mean that a bad sender had been filed under
    // 0.
    EXPECT_EQ(host::ReadStore(0, "a"), std::nullopt);
}

TEST_F(RequestHandlingTest, AppsKeepSeparateValuesWhateverTheUrlNames) {
    EXPECT_EQ(Reply("app://host/weather/setappconfig.fun?theme=1", "1000_weather"), R"({"succeed":true})");
    EXPECT_EQ(Reply("app://host/weather/setappconfig.fun?theme=2", "2000_clock"), R"({"succeed":true})");
    // The URL names the other app's path in these two reads, yet each sender gets its own value,
    // since the number in the sender picks the store.
    EXPECT_EQ(Reply("app://host/clock/getappconfig.fun?field=theme", "1000_weather"), R"({"succeed":true,"theme":1})");
    EXPECT_EQ(Reply("app://host/weather/getappconfig.fun?field=theme", "2000_clock"), R"({"succeed":true,"theme":2})");
}

TEST_F(RequestHandlingTest, StoreFailuresAnswerSucceedFalse) {
    ASSERT_TRUE(host::WriteStore(kAppNumber, "theme", VANTU_WIDE("1")));
    // Each lambda has a type of its own, so std::function is what lets them share an array. The
    // order matters: the checks below pick out the first two by index.
    const std::function<void()> faults[] = {
        [] { host::InjectFailure(host::Operation::kSetString, vantu::services::kVelNotFound); },
        [] { host::InjectFailure(host::Operation::kGetString, vantu::services::kVelNotFound); },
        [] { host::InjectFailure(host::Operation::kOpenCollection, kVelFail); },
        [] { host::OmitObject(host::Operation::kGetItem); },
        [] { host::RemoveService(SID_StoreService); },
        [] { host::SetCoreAvailable(false); },
    };
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        // Clears the previous fault, so that they do not add up; theme is then written again
        // before the next fault is set.
        host::Reset();
        ASSERT_TRUE(host::WriteStore(kAppNumber, "theme", VANTU_WIDE("1")));
        faults[i]();
        const std::string set = Reply("app://host/demo/setappconfig.fun?theme=2");
        const std::string get = Reply("app://host/demo/getappconfig.fun?field=theme");
        // Fault 0 breaks writing alone and fault 1 reading alone; the others break both. With
        // fault 0 the set of 2 fails, so the get still finds the old value 1.
        const bool setFails = i != 1;
        const bool getFails = i != 0;
        EXPECT_EQ(set, setFails ? R"({"succeed":false})" : R"({"succeed":true})") << "fault " << i;
        EXPECT_EQ(get, getFails ? R"({"succeed":false})" : R"({"succeed":true,"theme":1})") << "fault " << i;
        // Checked while the plug-in still runs: a path that gives up early must release what it
        // already holds, not leave it for ShutDown.
        EXPECT_EQ(host::LiveObjectCount(), 0) << "fault " << i;
    }
}

TEST_F(RequestHandlingTest, DisconnectChangesNothing) {
    // The app that disconnects is the one that asks next, so a plug-in that dropped it would leave
    // the request unanswered.
    ASSERT_TRUE(vantu::ipc::test::ReportDisconnect(kRequestChannelType, kApp));
    EXPECT_EQ(Reply("app://host/demo/getnickname.fun?uin=10001"), "Ann"s + '\0');
}

}  // namespace
