// The lock is SQLite's own: a write transaction left open.
#include "tests/hostile/store_lock.h"

#include <sqlite3.h>

namespace vantu::hostile {

struct StoreWriteLock::Database {
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // The rollback needs the connection still open, so it comes before the close. Closing a null
    // handle does nothing.
    ~Database() {
        if (inTransaction) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    }

    sqlite3* db = nullptr;
    bool inTransaction = false;
};

StoreWriteLock::StoreWriteLock(std::unique_ptr<Database> database) : m_database(std::move(database)) {}

// Defaulted here because destroying the unique_ptr needs the complete Database type.
StoreWriteLock::~StoreWriteLock() = default;

std::unique_ptr<StoreWriteLock> StoreWriteLock::Take(const std::string& storePath, std::string* error) {
    auto database = std::make_unique<Database>();
    const int opened = sqlite3_open_v2(storePath.c_str(), &database->db, SQLITE_OPEN_READWRITE, nullptr);
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write. If another connection holds it, the call fails and Take returns null.
    database->inTransaction = opened == SQLITE_OK &&
                              sqlite3_exec(database->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The message is read from the connection before the return destroys it.
    if (!database->inTransaction) {
        *error = "cannot take the write lock of " + storePath + ": " +
                 (database->db != nullptr ? sqlite3_errmsg(database->db) : sqlite3_errstr(opened));
        return nullptr;
    }
    return std::unique_ptr<StoreWriteLock>(new StoreWriteLock(std::move(database)));
}

}  // namespace vantu::hostile
