// Thousands of mixed requests through the loaded plug-in. Under the asan preset
// LeakSanitizer checks at exit that none of them left memory behind; here the
// plug-in must answer exactly the requests it should and release every host
// object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/services/host_program_api.h"
#include "tests/support/plugin_harness.h"

namespace host = vantu::services::test;

namespace {

struct MixedRequest {
    const char* sender;
    std::string url;
    bool answered;
};

std::vector<MixedRequest> MixedRequests() {
    return {
        {"1000_weather", "app://host/demo/getinfo.fun", true},
        {"1000_weather", "app://host/demo/getnickname.fun?uin=10001", true},
        {"1000_weather", "app://host/demo/getnickname.fun?uin=nope", false},
        {"1000_weather", "app://host/demo/open_chatwin.fun?uin=10001", false},
        {"1000_weather", "app://host/demo/setappconfig.fun?theme=1&size=&x=2", true},
        {"1000_weather", "app://host/demo/getappconfig.fun?field=theme", true},
        {"1000_weather", "app://host/demo/getappconfig.fun?x=1&field=theme", false},
        {"weather", "app://host/demo/setappconfig.fun?theme=1", false},
        {"1000_weather", "app://host/demo/GetInfo.fun", false},
        {"1000_weather", "app://demo/getinfo.fun?&&=&==", false},
        {"1000_weather", std::string("\0\xff\x01getinfo.fun?a", 16), false},
        {"1000_weather", "app://host/" + std::string(3000, 'x') + "/getappconfig.fun?field=" + std::string(500, 'f'), true},
    };
}

TEST(RequestSoakTest, MixedRequestsAreAnsweredExactlyAsTheyShouldAndLeaveNothingBehind) {
    PluginHarness plugin;
    host::SetSelfUin(10001);
    host::SetContacts({{10001, VANTU_WIDE("Ann"), vantu::services::WideString(VANTU_WIDE("Ann of the hills"))}});
    ASSERT_EQ(plugin.StartUp(), 1);

    const std::vector<MixedRequest> requests = MixedRequests();
    constexpr int kRounds = 250;  // 3000 requests
    std::size_t expectedReplies = 0;
    std::size_t replies = 0;
    std::int32_t requestId = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const MixedRequest& request : requests) {
            const Exchange exchange = plugin.Request(request.sender, request.url, ++requestId);
            expectedReplies += request.answered ? 1 : 0;
            replies += exchange.sent.size();
            ASSERT_EQ(exchange.sent.size(), request.answered ? 1u : 0u) << Printable(request.url);
        }
        // A long-running host keeps only a bounded call log; the test's own log grows per round.
        vantu::ipc::test::ClearCallLog();
    }
    EXPECT_EQ(replies, expectedReplies);
    EXPECT_EQ(plugin.ShutDown(), 1);
    EXPECT_EQ(host::LiveObjectCount(), 0);
}

}  // namespace
