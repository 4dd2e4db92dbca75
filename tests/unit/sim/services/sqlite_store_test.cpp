/*
 * Checks the store when it is backed by an SQLite file, and the default path of that file. Values
 * go in and out through the test controls, while resetting the host closes the file and returns to
 * an empty store in memory, so whatever is read after a reopen came from disk. Some tests go round
 * the store and look at the file with stat or with an SQLite connection of their own. The path
 * tests change only environment variables and put them back.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/services/host_program_api.h"
#include "tests/unit/sim/services/services_fixture.h"

namespace vantu::services {
namespace {

class SqliteStoreTest : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // mkdtemp overwrites the six X in place, so the pattern must be a writable string, and
        // afterwards it holds the name of the new folder.
        std::string pattern = ::testing::TempDir() + "vantuhost_store_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_path = m_folder + "/store.db";
    }
    void TearDown() override {
        ServicesTest::TearDown();  // closes the file
        std::filesystem::remove_all(m_folder);
    }
    void Open(const std::string& path) {
        const auto failure = OpenStoreFile(path);
        ASSERT_FALSE(failure) << failure->message;
    }
    // Closes the file, as a host program that stops does, and opens it again.
    void Reopen() {
        // The reset drops what was held in memory, so without it a value that never reached the
        // file could still be read.
        test::Reset();
        Open(m_path);
    }

    std::string m_folder;
    std::string m_path;
};

TEST_F(SqliteStoreTest, ValuesSurviveReopeningTheFile) {
    Open(m_path);
    ASSERT_TRUE(test::WriteStore(1000, "theme", W(u"dark")));
    ASSERT_TRUE(test::WriteStore(2000, "theme", W(u"light")));
    ASSERT_TRUE(test::WriteStore(1000, "theme", W(u"blue")));
    test::Reset();
    EXPECT_EQ(test::ReadStore(1000, "theme"), std::nullopt) << "the reset store is in memory";
    Open(m_path);
    EXPECT_EQ(test::ReadStore(1000, "theme"), W(u"blue"));
    EXPECT_EQ(test::ReadStore(2000, "theme"), W(u"light"));
    EXPECT_EQ(test::ReadStore(3000, "theme"), std::nullopt);
}

TEST_F(SqliteStoreTest, NamesAndValuesWithQuotesAndSqlStayData) {
    // Names and values must be bound as data and compared exactly. The name a_ would match ab if
    // it were taken as a LIKE pattern, and a% would match all three. Names may hold bytes that are
    // not UTF-8, such as FE FF, and values may hold a zero unit or a lone surrogate.
    const struct {
        std::string field;
        std::u16string value;
    } cases[] = {
        {"it's", u"o'clock"},
        {"\"quoted\"", u"\"json\""},
        {"x'); DROP TABLE app_config; --", u"'; DELETE FROM app_config; --"},
        {"a%", u"percent"},
        {"a_", u"underscore"},
        {"ab", u"plain"},
        {"\x01\x7F\xFE\xFF", u"\x0001\xFFFE"},
        {"nul inside", std::u16string(u"a\0b", 3)},
        {"lone surrogate", u"x\xDC00y"},
        {"empty value", u""},
    };
    Open(m_path);
    // All fields are written before one is read, so a write that landed on another field's row
    // would show up below.
    for (const auto& c : cases) {
        ASSERT_TRUE(test::WriteStore(1000, c.field, W(c.value))) << c.field;
    }
    Reopen();
    for (const auto& c : cases) {
        EXPECT_EQ(test::ReadStore(1000, c.field), W(c.value)) << c.field;
    }
    // Three stored names begin with a, but this name itself was never written.
    EXPECT_EQ(test::ReadStore(1000, "a"), std::nullopt);
}

TEST_F(SqliteStoreTest, NewFoldersAndFileAreTheUsersAloneAndWriteAheadLogged) {
    // Neither folder exists yet, so opening the store has to create both, and each is checked for
    // its own mode.
    const std::string path = m_folder + "/one/two/store.db";
    Open(path);
    ASSERT_TRUE(test::WriteStore(1, "f", W(u"v")));
    // Closes the store first, so that what follows looks at the file as it is left behind.
    test::Reset();
    for (const std::string& folder : {m_folder + "/one", m_folder + "/one/two"}) {
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
        // st_mode also carries the file type; the mask leaves the permission bits.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // Write-ahead logging is recorded in the database file, so a separate read-only connection can
    // see it.
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST_F(SqliteStoreTest, TheQuotaCountsWhatTheFileHeldAlready) {
    Open(m_path);
    const std::string field = "big";
    // A field counts its name in bytes plus two bytes for each unit of its value. If the limit
    // were 1000, the value would have (1000 - 3) / 2 = 498 units, and 996 + 3 = 999 bytes would be
    // in use. At most one byte is left, while g with a one-unit value needs 1 + 2 = 3.
    ASSERT_TRUE(test::WriteStore(1000, field, WideString((kMaxStoredBytesPerApp - field.size()) / 2, u'x')));
    // After reopening, the total can only come from the rows in the file and not from a running
    // count of earlier writes.
    Reopen();
    EXPECT_FALSE(test::WriteStore(1000, "g", W(u"1")));
    // The limit holds for each app number, so a full app 1000 does not stop app 2000.
    EXPECT_TRUE(test::WriteStore(2000, "g", W(u"1")));
}

// Another process (here a connection of the test's own) holds the file's
// write lock: the write fails within a few milliseconds instead of SQLite's
// usual seconds, says why, and later writes do not wait again for a moment.
TEST_F(SqliteStoreTest, AWriteLockHeldElsewhereFailsWritesQuicklyAndTheyRecoverAfter) {
    Open(m_path);
    std::vector<std::string> failures;
    SetStoreFailureObserver([&failures](const StoreFailure& failure) { failures.push_back(failure.message); });
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until the first write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(test::WriteStore(1000, "theme", W(u"dark")));
    // Far below the seconds of a usual busy timeout, far above a busy machine's delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_FALSE(test::WriteStore(1000, "theme", W(u"dark")));
    // Each failed write must reach the observer exactly once, which also makes the two indexes
    // below valid.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("write lock"), std::string::npos) << failures[0];
    EXPECT_NE(failures[1].find("refused"), std::string::npos) << "the second write does not wait: " << failures[1];

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // The lock is free by now, but after a failure writes are refused for a moment without being
    // tried. The pause has to outlast that moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(test::WriteStore(1000, "theme", W(u"dark")));
    EXPECT_EQ(test::ReadStore(1000, "theme"), W(u"dark"));
    // The observer refers to the local vector, so it is taken off before the vector goes away.
    SetStoreFailureObserver({});
}

TEST_F(SqliteStoreTest, FileThatCannotBeOpenedLeavesTheStoreInUse) {
    // No file is open here, so this value lives in the store in memory. It must still be there
    // after both failed opens.
    ASSERT_TRUE(test::WriteStore(1000, "theme", W(u"kept")));
    const auto folder = OpenStoreFile(m_folder);
    ASSERT_TRUE(folder) << "a folder is no store file";
    EXPECT_EQ(folder->code, ServicesFailure::kStoreUnusable);
    EXPECT_NE(folder->message.find(m_folder), std::string::npos) << folder->message;
    EXPECT_TRUE(OpenStoreFile(""));
    EXPECT_EQ(test::ReadStore(1000, "theme"), W(u"kept"));
}

// The environment belongs to the whole process, so both variables are saved before each test and
// restored after it; otherwise later tests would see the made-up folders.
class DefaultStorePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        Save("XDG_DATA_HOME", &m_dataHome);
        Save("HOME", &m_home);
    }
    void TearDown() override {
        Restore("XDG_DATA_HOME", m_dataHome);
        Restore("HOME", m_home);
    }

private:
    static void Save(const char* name, std::optional<std::string>* value) {
        // The value is copied at once, because a later setenv may invalidate the pointer. An unset
        // variable is kept as nullopt, apart from one set to empty text, so that Restore can unset
        // it again.
        const char* current = getenv(name);
        *value = current != nullptr ? std::optional<std::string>(current) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    std::optional<std::string> m_dataHome;
    std::optional<std::string> m_home;
};

TEST_F(DefaultStorePathTest, FollowsXdgDataHomeThenHome) {
    setenv("HOME", "/home/u", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(DefaultStorePath(), "/data/vantu/store.db");
    // A relative XDG_DATA_HOME is treated as if it were not set, so the path falls back to HOME.
    // With neither variable left, the result is empty, a path that OpenStoreFile refuses.
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(DefaultStorePath(), "/home/u/.local/share/vantu/store.db");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DefaultStorePath(), "/home/u/.local/share/vantu/store.db");
    unsetenv("HOME");
    EXPECT_EQ(DefaultStorePath(), "");
}

}  // namespace
}  // namespace vantu::services
