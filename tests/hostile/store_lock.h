// The write lock of a host's store file, held by another process: the
// attacker of the store-write-lock row.
#pragma once

#include <memory>
#include <string>

namespace vantu::hostile {

// Threading: the thread that took it releases it.
class StoreWriteLock {
public:
    // Null when the lock could not be had, or the build's host keeps its store
    // in memory; *error says why.
    [[nodiscard]] static std::unique_ptr<StoreWriteLock> Take(const std::string& storePath, std::string* error);
    StoreWriteLock(const StoreWriteLock&) = delete;
    StoreWriteLock& operator=(const StoreWriteLock&) = delete;
    ~StoreWriteLock();

    struct Database;

private:
    explicit StoreWriteLock(std::unique_ptr<Database> database);

    const std::unique_ptr<Database> m_database;
};

}  // namespace vantu::hostile
