/*
 * Checks the static Util calls against the state the tests set for the host. User number,
 * signature and nicknames are set first and then read back through Util. Opening a chat is checked
 * from two sides, the recorded windows and the observer told of each one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/services.h"
#include "tests/unit/sim/services/services_fixture.h"

namespace vantu::services {
namespace {

using UtilTest = ServicesTest;

TEST_F(UtilTest, UserAndContactsComeFromTheHostState) {
    test::SetSelfUin(10001);
    test::SetSignature(W(u"0123456789abcdef0123456789abcdef"));
    test::SetContacts({{10001, W(u"me \u00E9"), std::nullopt}, {10002, W(u"friend"), std::nullopt}});
    EXPECT_EQ(Util::Contact::GetSelfUin(), 10001u);
    EXPECT_EQ(WideString(Util::Misc::Get32ByteValueAddedSign()), W(u"0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(WideString(Util::Contact::GetNickname(10001)), W(u"me \u00E9"));
    EXPECT_EQ(WideString(Util::Contact::GetNickname(10002)), W(u"friend"));
    // A number with no contact reads as empty text.
    EXPECT_EQ(WideString(Util::Contact::GetNickname(0)), W(u""));
}

TEST_F(UtilTest, ChatWindowIsRecordedAndTheObserverTold) {
    std::vector<std::uint32_t> told;
    SetChatObserver([&told](std::uint32_t uin) {
        told.push_back(uin);
        // The observer may read the state back without deadlocking.
        EXPECT_EQ(ChatWindows().back(), uin);
    });
    Util::ChatSession::OpenContactChatSession(10002, nullptr);
    Util::ChatSession::OpenContactChatSession(0, nullptr);
    EXPECT_EQ(told, (std::vector<std::uint32_t>{10002, 0}));
    EXPECT_EQ(ChatWindows(), (std::vector<std::uint32_t>{10002, 0}));

    // Detached while the captured vector is still alive. The third chat is still recorded, but the
    // observer's list stays at two.
    SetChatObserver(nullptr);
    Util::ChatSession::OpenContactChatSession(7, nullptr);
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(ChatWindows().size(), 3u);
}

}  // namespace
}  // namespace vantu::services
