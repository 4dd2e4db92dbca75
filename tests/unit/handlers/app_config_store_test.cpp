// The configuration store against the stand-in client services: what reaches
// the host, what comes back and that every host object is released.
#include "handlers/app_config_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/services/test_controls.h"

namespace host = vantu::services::test;
using vantu::services::WideString;

namespace {

// Each test starts from a reset host and ends with a count of its live objects, so a leaked
// reference fails the test that leaked it even when all its other expectations hold.
class AppConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override { host::Reset(); }
    void TearDown() override { EXPECT_EQ(host::LiveObjectCount(), 0) << "a host object was not released"; }

    static WideString Text(const CVelStringW& value) { return static_cast<const WCHAR*>(value); }
};

TEST_F(AppConfigStoreTest, SameFieldHoldsSeparateValuesPerApp) {
    EXPECT_TRUE(SetAppConfig(CVelStringW(VANTU_WIDE("dark")), 1000, "theme"));
    EXPECT_TRUE(SetAppConfig(CVelStringW(VANTU_WIDE("light")), 2000, "theme"));
    CVelStringW value;
    ASSERT_TRUE(GetAppConfig("theme", 1000, value));
    EXPECT_EQ(Text(value), VANTU_WIDE("dark"));
    ASSERT_TRUE(GetAppConfig("theme", 2000, value));
    EXPECT_EQ(Text(value), VANTU_WIDE("light"));
    // Looks into the host's store directly: a write and a read that mixed up the app in the same
    // way would still agree with each other.
    EXPECT_EQ(host::ReadStore(2000, "theme"), WideString(VANTU_WIDE("light")));
}

TEST_F(AppConfigStoreTest, EmptyFieldOrValueFailsWithoutAHostCall) {
    CVelStringW value(VANTU_WIDE("kept"));
    EXPECT_FALSE(GetAppConfig("", 1000, value));
    EXPECT_FALSE(GetAppConfig(nullptr, 1000, value));
    EXPECT_FALSE(SetAppConfig(CVelStringW(VANTU_WIDE("v")), 1000, ""));
    EXPECT_FALSE(SetAppConfig(CVelStringW(), 1000, "theme"));
    // The log has been empty since SetUp, so this also rules out a request for the platform core.
    EXPECT_TRUE(host::CallLog().empty());
    EXPECT_EQ(Text(value), VANTU_WIDE("kept"));
}

TEST_F(AppConfigStoreTest, WithoutAStoreServiceNothingFollowsTheQuery) {
    host::RemoveService(SID_StoreService);
    CVelStringW value;
    EXPECT_FALSE(GetAppConfig("theme", 1000, value));
    EXPECT_FALSE(SetAppConfig(CVelStringW(VANTU_WIDE("v")), 1000, "theme"));
    // An access that finds no service still has the core to give back, which makes three calls.
    // The log must hold them twice, once for the read and once for the write, with no
    // OpenCollection after either.
    const std::vector<host::CallRecord> oneQuery = {
        {"Util::Core::GetPlatformCore", ""}, {"IVelCore::QueryService", "StoreService"}, {"IVelCore::Release", ""}};
    std::vector<host::CallRecord> expected = oneQuery;
    expected.insert(expected.end(), oneQuery.begin(), oneQuery.end());
    EXPECT_EQ(host::CallLog(), expected);
}

TEST_F(AppConfigStoreTest, ReleasesTheServiceAtOnceAndThePropertySetBeforeItsCollection) {
    // The write comes first and the store is not reset between the two, so the read finds "dark"
    // under app 1000.
    const std::pair<const char*, std::function<bool()>> operations[] = {
        {"IPropertySet::SetString", [] { return SetAppConfig(CVelStringW(VANTU_WIDE("dark")), 1000, "theme"); }},
        {"IPropertySet::GetString",
         [] {
             CVelStringW value;
             return GetAppConfig("theme", 1000, value);
         }},
    };
    for (const auto& [access, operation] : operations) {
        host::ClearCallLog();
        EXPECT_TRUE(operation()) << access;
        std::vector<std::string> calls;
        for (const host::CallRecord& call : host::CallLog()) {
            calls.push_back(call.operation);
        }
        // Both accesses make the same nine calls apart from the seventh, the access itself.
        // Comparing the whole list also catches a call too many, such as a second release.
        const std::vector<std::string> expected = {
            "Util::Core::GetPlatformCore", "IVelCore::QueryService",   "IVelCore::Release",
            "IStoreService::OpenCollection", "IStoreService::Release", "IDataCollection::GetItem",
            access,                         "IPropertySet::Release",   "IDataCollection::Release",
        };
        EXPECT_EQ(calls, expected) << access;
    }
}

TEST_F(AppConfigStoreTest, EachHostFailureFailsAndLeavesTheValueAlone) {
    // OpenCollection and GetItem are each tried with a failure code and with no object, because
    // either one alone must be enough to stop the read.
    const std::pair<const char*, std::function<void()>> faults[] = {
        {"no core", [] { host::SetCoreAvailable(false); }},
        {"OpenCollection fails", [] { host::InjectFailure(host::Operation::kOpenCollection, kVelFail); }},
        {"OpenCollection gives nothing", [] { host::OmitObject(host::Operation::kOpenCollection); }},
        {"GetItem fails", [] { host::InjectFailure(host::Operation::kGetItem, kVelFail); }},
        {"GetItem gives nothing", [] { host::OmitObject(host::Operation::kGetItem); }},
        {"GetString fails", [] { host::InjectFailure(host::Operation::kGetString, kVelFail); }},
    };
    for (const auto& [name, inject] : faults) {
        host::Reset();
        // The value is stored before the fault is set, so the read would succeed without the
        // fault, and a failure can only come from it.
        ASSERT_TRUE(host::WriteStore(1000, "theme", VANTU_WIDE("dark")));
        inject();
        CVelStringW value(VANTU_WIDE("kept"));
        EXPECT_FALSE(GetAppConfig("theme", 1000, value)) << name;
        EXPECT_EQ(Text(value), VANTU_WIDE("kept")) << name;
        // Counted in each round, since TearDown counts once after the last fault and could not
        // name the one that leaked.
        EXPECT_EQ(host::LiveObjectCount(), 0) << name;
    }
}

// On failure the caller owns nothing: an object the host left behind its
// failure code is neither used nor released, and the access fails.
TEST_F(AppConfigStoreTest, ObjectThatCameWithAFailureCodeIsLeftUntouched) {
    // Each fault is paired with the prefix that calls on the left object would carry in the log.
    // With two accesses this makes four rounds.
    const std::pair<host::Operation, const char*> faults[] = {
        {host::Operation::kOpenCollection, "IDataCollection::"},
        {host::Operation::kGetItem, "IPropertySet::"},
    };
    const std::pair<const char*, std::function<bool()>> accesses[] = {
        {"read",
         [] {
             CVelStringW value;
             return GetAppConfig("theme", 1000, value);
         }},
        {"write", [] { return SetAppConfig(CVelStringW(VANTU_WIDE("light")), 1000, "theme"); }},
    };
    for (const auto& [operation, leftObject] : faults) {
        for (const auto& [access, call] : accesses) {
            host::Reset();
            ASSERT_TRUE(host::WriteStore(1000, "theme", VANTU_WIDE("dark")));
            host::FailLeavingObject(operation, kVelFail);
            EXPECT_FALSE(call()) << leftObject << " " << access;
            for (const host::CallRecord& made : host::CallLog()) {
                // With a start position of 0, rfind gives 0 only if the operation begins with the
                // prefix. "IPropertySet::Release" would give 0 and fail the GetItem rounds, while
                // "IStoreService::Release" gives npos and passes.
                EXPECT_NE(made.operation.rfind(leftObject, 0), 0u) << access << ": " << made.operation;
            }
            // For the write rounds this shows that "light" did not replace the stored value.
            EXPECT_EQ(host::ReadStore(1000, "theme"), WideString(VANTU_WIDE("dark"))) << access;
        }
    }
    // This has to come before TearDown, whose count would otherwise include the object kept in the
    // last round.
    host::Reset();  // the host lets go of what it kept
}

TEST_F(AppConfigStoreTest, RefusedWriteFails) {
    host::InjectFailure(host::Operation::kSetString, kVelFail);
    EXPECT_FALSE(SetAppConfig(CVelStringW(VANTU_WIDE("dark")), 1000, "theme"));
    // nullopt means the field was never written, which is different from a field that holds an
    // empty text.
    EXPECT_EQ(host::ReadStore(1000, "theme"), std::nullopt);
}

// A GetString that succeeds without a text counts as a successful read, so here "kept" is
// overwritten, whereas a GetString that fails leaves it alone.
TEST_F(AppConfigStoreTest, ReadWithoutTextGivesTheEmptyValue) {
    host::OmitObject(host::Operation::kGetString);
    CVelStringW value(VANTU_WIDE("kept"));
    ASSERT_TRUE(GetAppConfig("theme", 1000, value));
    EXPECT_EQ(Text(value), VANTU_WIDE(""));
}

}  // namespace
