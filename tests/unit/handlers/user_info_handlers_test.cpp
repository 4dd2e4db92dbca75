// BuildUserInfo against the stand-in client services: the long nickname's
// failure paths, which the reply alone cannot tell apart.
#include "handlers/user_info_handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim/services/test_controls.h"

namespace host = vantu::services::test;
using vantu::services::WideString;

namespace {

// The member stays in the reply with an empty text when the long nickname cannot be read, and the
// other three members are unaffected.
constexpr char kWithoutLongNickname[] =
    R"({"key":"0123456789abcdef0123456789ABCDEF","longnickname":"","nickname":"Ann","uin":"10001"})";

class UserInfoTest : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
    void TearDown() override { EXPECT_EQ(host::LiveObjectCount(), 0) << "a host object was not released"; }

    // Separate from SetUp so that tests with a table of cases can start each case afresh. The
    // reset comes first, which clears the previous case's fault before the user's data is set.
    static void Prepare() {
        host::Reset();
        host::SetSelfUin(10001);
        host::SetSignature(VANTU_WIDE("0123456789abcdef0123456789ABCDEF"));
        host::SetContacts({{10001, VANTU_WIDE("Ann"), WideString(VANTU_WIDE("Ann of the hills"))}});
    }
};

TEST_F(UserInfoTest, AsksTheHostInOrderAndWritesMembersByName) {
    EXPECT_EQ(BuildUserInfo(),
              R"({"key":"0123456789abcdef0123456789ABCDEF","longnickname":"Ann of the hills","nickname":"Ann","uin":"10001"})");
    std::vector<std::string> operations;
    for (const host::CallRecord& call : host::CallLog()) {
        // Text conversions are left out of the comparison, so the expected order does not depend
        // on how many there are or when they happen.
        if (call.operation.rfind("Util::Convert::Utf8FromWS", 0) != 0) {
            operations.push_back(call.operation);
        }
    }
    // The short nickname comes from a direct call, and only the long one goes through the core,
    // the contact service and a property set. The core is released as soon as it has answered, the
    // property set before the service it came from.
    const std::vector<std::string> expected = {
        "Util::Contact::GetSelfUin",   "Util::Convert::UInt32ToStr",          "Util::Misc::Get32ByteValueAddedSign",
        "Util::Contact::GetNickname",  "Util::Core::GetPlatformCore",         "IVelCore::QueryService",
        "IVelCore::Release",           "IContactService::GetContactProperties", "IPropertySet::GetString",
        "IPropertySet::Release",       "IContactService::Release",
    };
    EXPECT_EQ(operations, expected);
}

TEST_F(UserInfoTest, LongNicknameIsEmptyWhenAnyPieceIsMissing) {
    // The faults follow the path of the long nickname from the core to the text, and one case has
    // the path intact but nothing written. All must give the same reply, so the name of the case
    // is the only hint in a failure message.
    const std::pair<const char*, std::function<void()>> faults[] = {
        {"never written", [] { host::SetLongNickname(10001, std::nullopt); }},
        {"no core", [] { host::SetCoreAvailable(false); }},
        {"no contact service", [] { host::RemoveService(SID_ContactService); }},
        {"no property set", [] { host::OmitObject(host::Operation::kGetContactProperties); }},
        {"property set refused", [] { host::InjectFailure(host::Operation::kGetContactProperties, kVelFail); }},
        {"property refused", [] { host::InjectFailure(host::Operation::kGetString, kVelFail); }},
        {"property without text", [] { host::OmitObject(host::Operation::kGetString); }},
    };
    for (const auto& [name, inject] : faults) {
        Prepare();
        inject();
        EXPECT_EQ(BuildUserInfo(), kWithoutLongNickname) << name;
        // Checked for each fault, because the next Prepare resets the host before TearDown could
        // see a leak.
        EXPECT_EQ(host::LiveObjectCount(), 0) << name;
    }
}

// Only whether a set came back counts: one that came with a failure code is
// read and released once, whether the host kept a reference of its own or
// handed its only one over.
TEST_F(UserInfoTest, PropertySetThatCameWithAFailureCodeIsReadAndReleasedOnce) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        long liveUntilReset;  // the set the host keeps is freed only by Reset
    };
    const Case cases[] = {
        {"set the host keeps", [] { host::FailLeavingObject(host::Operation::kGetContactProperties, kVelFail); }, 1},
        {"set the caller owns", [] { host::FailHandingOverObject(host::Operation::kGetContactProperties, kVelFail); },
         0},
    };
    for (const Case& c : cases) {
        Prepare();
        c.inject();
        EXPECT_EQ(BuildUserInfo(),
                  R"({"key":"0123456789abcdef0123456789ABCDEF","longnickname":"Ann of the hills","nickname":"Ann","uin":"10001"})")
            << c.name;
        const std::vector<host::CallRecord> calls = host::CallLog();
        // The log shows the number of releases directly, which the live count alone would not do.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), host::CallRecord{"IPropertySet::Release", ""}), 1) << c.name;
        // The kept set is still alive here through the host's own reference, giving 1. The
        // handed-over set is gone after its single release, giving 0, and without that release it
        // would still count.
        EXPECT_EQ(host::LiveObjectCount(), c.liveUntilReset) << c.name;
        host::Reset();
        // What was left alive belonged to the host, since its reset is enough to free it.
        EXPECT_EQ(host::LiveObjectCount(), 0) << c.name;
    }
}

}  // namespace
