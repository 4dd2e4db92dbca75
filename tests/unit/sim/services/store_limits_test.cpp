// The bounds every store write meets, whichever store is in use: each app's
// quota of fields and bytes, its writes a second, and the refusal once the
// host is stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/services/host_program_api.h"
#include "tests/unit/sim/services/services_fixture.h"

namespace vantu::services {
namespace {

// Gathers the message of each reported store failure, so a test can check how many refusals were
// reported as well as the reason given for each.
class StoreLimitsTest : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        SetStoreFailureObserver([this](const StoreFailure& failure) { m_failures.push_back(failure.message); });
    }
    void TearDown() override {
        // The observer set in SetUp holds this, so it is detached before the fixture goes away.
        // Left in place, a later failure would append to a destroyed vector.
        SetStoreFailureObserver({});
        ServicesTest::TearDown();
    }

    std::vector<std::string> m_failures;
};

TEST_F(StoreLimitsTest, AFieldPastTheQuotaIsRefusedWhileOverwritesAndOtherAppsGoOn) {
    // Stopping at the first refused write means the app holds exactly its full count of fields
    // when the loop ends, so the next new name is the first one past the quota.
    for (std::uint64_t i = 0; i < kMaxStoredFieldsPerApp; ++i) {
        ASSERT_TRUE(test::WriteStore(1000, "f" + std::to_string(i), W(u"1"))) << i;
    }
    EXPECT_FALSE(test::WriteStore(1000, "one-more", W(u"1")));
    EXPECT_EQ(test::ReadStore(1000, "one-more"), std::nullopt);
    // The count is asserted because the next line indexes the vector, and it also shows that the
    // successful writes above reported nothing.
    ASSERT_EQ(m_failures.size(), 1u);
    EXPECT_NE(m_failures[0].find("quota"), std::string::npos) << m_failures[0];

    EXPECT_TRUE(test::WriteStore(1000, "f0", W(u"2"))) << "a field the app has is no new field";
    EXPECT_EQ(test::ReadStore(1000, "f0"), W(u"2"));
    EXPECT_TRUE(test::WriteStore(2000, "one-more", W(u"1"))) << "the quota is each app's own";
}

TEST_F(StoreLimitsTest, BytesPastTheQuotaAreRefusedAndAShorterValueMakesRoom) {
    const std::string field = "bigs";
    // Exactly the quota: two bytes per unit, and the name's bytes.
    const WideString full((kMaxStoredBytesPerApp - field.size()) / 2, u'x');
    ASSERT_EQ(field.size() + 2 * full.size(), kMaxStoredBytesPerApp);
    ASSERT_TRUE(test::WriteStore(1000, field, full));
    EXPECT_FALSE(test::WriteStore(1000, "g", W(u"1")));
    ASSERT_EQ(m_failures.size(), 1u);
    EXPECT_NE(m_failures[0].find("quota"), std::string::npos) << m_failures[0];

    // The field now costs 4 + 2 * 5 = 14 bytes, which leaves ample room for the 1 + 2 = 3 bytes of
    // "g" refused above.
    EXPECT_TRUE(test::WriteStore(1000, field, W(u"short"))) << "an overwrite counts the old value's bytes out";
    EXPECT_TRUE(test::WriteStore(1000, "g", W(u"1")));
    EXPECT_TRUE(test::WriteStore(2000, field, full));
}

TEST_F(StoreLimitsTest, WritesPastTheAppsCountOfTheSecondAreRefusedWhileOtherAppsGoOn) {
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < kMaxStoreWritesPerWindow; ++i) {
        ASSERT_TRUE(test::WriteStore(1000, "again", W(u"1"))) << i;
    }
    // The result is kept until the elapsed time is known. If the window ran out during the loop,
    // the count may have started again and an accepted write would prove nothing.
    const bool refused = !test::WriteStore(1000, "again", W(u"2"));
    if (std::chrono::steady_clock::now() - start >= kStoreWriteWindow) {
        GTEST_SKIP() << "the writes took longer than the window they are counted in";
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(test::ReadStore(1000, "again"), W(u"1"));
    ASSERT_EQ(m_failures.size(), 1u);
    EXPECT_NE(m_failures[0].find("store writes of the second"), std::string::npos) << m_failures[0];
    EXPECT_TRUE(test::WriteStore(2000, "again", W(u"1"))) << "the count is each app's own";
}

TEST_F(StoreLimitsTest, OnceStoppedEveryWriteFailsAndReadsGoOn) {
    ASSERT_TRUE(test::WriteStore(1000, "theme", W(u"dark")));
    StopStoreWrites();
    EXPECT_FALSE(test::WriteStore(1000, "theme", W(u"light")));
    EXPECT_FALSE(test::WriteStore(1000, "other", W(u"1")));
    EXPECT_EQ(test::ReadStore(1000, "theme"), W(u"dark"));
    EXPECT_EQ(test::ReadStore(1000, "other"), std::nullopt);
    // One failure for the overwrite and one for the new field: stopping refuses both kinds alike.
    ASSERT_EQ(m_failures.size(), 2u);
    EXPECT_NE(m_failures[0].find("stopping"), std::string::npos) << m_failures[0];
}

}  // namespace
}  // namespace vantu::services
