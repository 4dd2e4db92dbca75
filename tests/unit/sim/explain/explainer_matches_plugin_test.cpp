// What the explainer foresees for a URL against what the plug-in does with it:
// whether it answers, acts without answering or ignores the request, and what
// kind of reply it sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sim/explain/request_explainer.h"
#include "sim/services/test_controls.h"
#include "tests/support/plugin_harness.h"

namespace {

using vantu::explain::Explanation;
using vantu::explain::ExplainRequest;
namespace host = vantu::services::test;

struct UrlCase {
    const char* url;
    const char* sender = "1000_weather";
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.sender << " " << c.url; }

class ExplainerMatchesPluginTest : public testing::TestWithParam<UrlCase> {
protected:
    void SetUp() override {
        host::SetSelfUin(10001);
        host::SetContacts({{10001, VANTU_WIDE("Ann"), std::nullopt}});
        ASSERT_EQ(m_plugin.StartUp(), 1);
    }
    void TearDown() override { EXPECT_EQ(m_plugin.ShutDown(), 1); }

    PluginHarness m_plugin;
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST_P(ExplainerMatchesPluginTest, ForeseesWhatThePluginDoes) {
    const UrlCase& c = GetParam();
    const Exchange exchange = m_plugin.Request(c.sender, c.url);
    const Explanation explanation = ExplainRequest(c.url, c.sender);
    const bool chatOpened = std::any_of(exchange.hostCalls.begin(), exchange.hostCalls.end(), [](const auto& call) {
        return call.operation == "Util::ChatSession::OpenContactChatSession";
    });
    SCOPED_TRACE(explanation.text);

    switch (explanation.outcome) {
        case Explanation::Outcome::kIgnored:
            EXPECT_TRUE(exchange.sent.empty()) << "the plug-in answered";
            EXPECT_FALSE(chatOpened) << "the plug-in asked for a chat window";
            return;
        case Explanation::Outcome::kActsWithoutReply:
            EXPECT_TRUE(exchange.sent.empty()) << "the plug-in answered";
            EXPECT_TRUE(chatOpened) << "the plug-in asked for no chat window";
            return;
        case Explanation::Outcome::kReply:
            break;
    }
    ASSERT_EQ(exchange.sent.size(), 1u) << "the plug-in did not answer once";
    const std::string& reply = exchange.sent.front().payload;
    EXPECT_TRUE(exchange.sent.front().isResponse);
    SCOPED_TRACE("the reply: " + Printable(reply));
    // The kind of reply, as the verdict words it.
    const bool endsInNul = !reply.empty() && reply.back() == '\0';
    if (Contains(explanation.verdict, "followed by a NUL byte")) {
        EXPECT_TRUE(endsInNul);
    }
    if (Contains(explanation.verdict, "without a NUL byte")) {
        EXPECT_FALSE(endsInNul);
        EXPECT_EQ(reply.rfind("{\"succeed\":", 0), 0u);
    }
    if (Contains(explanation.verdict, "{\"succeed\":false} without")) {
        EXPECT_EQ(reply, "{\"succeed\":false}");
    }
    if (Contains(explanation.verdict, "{\"succeed\":true} without")) {
        EXPECT_EQ(reply, "{\"succeed\":true}");
    }
    if (Contains(explanation.verdict, "a JSON object")) {
        EXPECT_EQ(reply.rfind("{\"key\":", 0), 0u);
    }
    if (Contains(explanation.verdict, "as plain text")) {
        EXPECT_NE(reply.front(), '{');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ExplainerMatchesPluginTest,
    testing::Values(
        // Each handler's main path, and a parameter it ignores.
        UrlCase{"app://h/a/getinfo.fun"}, UrlCase{"app://h/a/getinfo.fun?x=1"},
        UrlCase{"app://h/a/getnickname.fun?uin=10001"}, UrlCase{"app://h/a/getnickname.fun"},
        UrlCase{"app://h/a/open_chatwin.fun?uin=10001"}, UrlCase{"app://h/a/setappconfig.fun?a=1&b=2"},
        UrlCase{"app://h/a/setappconfig.fun"}, UrlCase{"app://h/a/getappconfig.fun?field=a"},
        // The host's conversion of uin values: the edges of 32 bits, and the
        // last of several uin parameters.
        UrlCase{"app://h/a/getnickname.fun?uin=4294967295"}, UrlCase{"app://h/a/getnickname.fun?uin=4294967296"},
        UrlCase{"app://h/a/getnickname.fun?uin=12345678901"}, UrlCase{"app://h/a/getnickname.fun?uin=abc"},
        UrlCase{"app://h/a/getnickname.fun?uin="}, UrlCase{"app://h/a/getnickname.fun?uin=-1"},
        UrlCase{"app://h/a/getnickname.fun?uin=1&uin=x"}, UrlCase{"app://h/a/open_chatwin.fun?uin=x"},
        UrlCase{"app://h/a/getnickname.fun?uin=+1"}, UrlCase{"app://h/a/getnickname.fun?uin=%31"},
        UrlCase{"app://h/a/getnickname.fun?uin= 1"}, UrlCase{"app://h/a/getnickname.fun?uin=0000010001"},
        UrlCase{"app://h/a/getnickname.fun?uin=00000100011"},
        // The app library's typed calls: stored texts as JSON strings, the
        // empty one among them, which the store takes.
        UrlCase{"app://vantu/app/setappconfig.fun?units=\"metric\"&empty=\"\"&eq=\"a=b\""},
        UrlCase{"app://vantu/app/getappconfig.fun?field=units"}, UrlCase{"app://vantu/app/getinfo.fun"},
        UrlCase{"app://vantu/app/getnickname.fun?uin=10001"}, UrlCase{"app://vantu/app/open_chatwin.fun?uin=10001"},
        // The store's rules and the sender's app number.
        UrlCase{"app://h/a/setappconfig.fun?a="}, UrlCase{"app://h/a/setappconfig.fun?=1"},
        UrlCase{"app://h/a/setappconfig.fun?a=1", "weather"}, UrlCase{"app://h/a/setappconfig.fun?a=1", "0_weather"},
        UrlCase{"app://h/a/getappconfig.fun?field=a", "weather"}, UrlCase{"app://h/a/getappconfig.fun?x=a"},
        UrlCase{"app://h/a/getappconfig.fun?field="}, UrlCase{"app://h/a/getappconfig.fun"},
        UrlCase{"app://h/a/getinfo.fun", "weather"},
        // Methods no handler takes: case, blanks, a missing ".fun" or
        // segment, one segment too many, an unknown name, no URL at all.
        UrlCase{"app://h/a/GetInfo.fun"}, UrlCase{"app://h/a/ getinfo.fun"}, UrlCase{"app://h/a/getinfo"},
        UrlCase{"app://h/getinfo.fun"}, UrlCase{"app://h/a/b/getinfo.fun"}, UrlCase{"app://h/a/nosuch.fun"},
        UrlCase{""}));

}  // namespace
