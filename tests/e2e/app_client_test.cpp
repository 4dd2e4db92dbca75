// The app client library in this process against vantu-host processes.
#include "sim/app/app_client.h"

#include <gtest/gtest.h>

#include "tests/e2e/host_session.h"
#include "tests/support/this_process.h"

namespace vantu_e2e {
namespace {

using namespace std::chrono_literals;

class AppClientTest : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, value] : m_dir.ChildEnvironment()) {
            vantu_test::SetThisProcessEnvironment(name, value);
        }
    }
    TempDir m_dir;
};

TEST_F(AppClientTest, ANewRequestAfterTheHostRestartedReachesTheNewHost) {
    auto host = std::make_unique<HostSession>(m_dir);
    ASSERT_FALSE(host->endpoint().empty()) << host->process().Error();
    vantuapp::ConnectError kind;
    std::string error;
    const auto client = vantuapp::AppClient::Connect({"5_client", std::nullopt}, &kind, &error);
    ASSERT_TRUE(client) << error;
    EXPECT_EQ(client->Request("app://v/a/getnickname.fun?uin=10001", 30s), std::string("Ada Quill\0", 10));
    EXPECT_EQ(client->Request("app://v/a/setappconfig.fun?k=kept", 30s), "{\"succeed\":true}");

    ASSERT_EQ(host->Quit(), 0);
    host = std::make_unique<HostSession>(m_dir);
    ASSERT_FALSE(host->endpoint().empty()) << host->process().Error();

#if defined(_WIN32)
    // The Windows build keeps the store in memory, so the value went with the
    // first host.
    EXPECT_EQ(client->Request("app://v/a/getnickname.fun?uin=10001", 30s), std::string("Ada Quill\0", 10));
#else
    EXPECT_EQ(client->Request("app://v/a/getappconfig.fun?field=k", 30s), "{\"succeed\":true,\"k\":kept}");
#endif
    EXPECT_EQ(client->HostEndpoint(), host->endpoint());
    EXPECT_EQ(host->Quit(), 0);
}

TEST_F(AppClientTest, ALateReplyToAnEarlierRequestIsNotTakenForTheNextOne) {
    HostSession host(m_dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    vantuapp::ConnectError kind;
    std::string error;
    const auto client = vantuapp::AppClient::Connect({"5_client", host.endpoint()}, &kind, &error);
    ASSERT_TRUE(client) << error;
    // The first reply is not waited for, so it is still queued when the
    // second request waits.
    ASSERT_TRUE(client->SendRequest("app://v/a/getnickname.fun?uin=10002"));
    const std::optional<std::int32_t> second = client->SendRequest("app://v/a/getnickname.fun?uin=10003");
    ASSERT_TRUE(second);
    EXPECT_EQ(client->AwaitReply(*second, 30s), std::string("Zo\xC3\xAB Brandt\0", 12));
    EXPECT_EQ(host.Quit(), 0);
}

TEST_F(AppClientTest, ConnectWithoutALiveHostFailsAsNoHost) {
    vantuapp::ConnectError kind = vantuapp::ConnectError::kNone;
    std::string error;
    EXPECT_FALSE(vantuapp::AppClient::Connect({"5_client", std::nullopt}, &kind, &error));
    EXPECT_EQ(kind, vantuapp::ConnectError::kNoHost);
    EXPECT_NE(error.find(m_dir.IpcDir()), std::string::npos) << error;
}

}  // namespace
}  // namespace vantu_e2e
