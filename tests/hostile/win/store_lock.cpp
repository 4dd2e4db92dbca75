// The Windows build's host keeps its store in memory: there is no file to lock.
#include "tests/hostile/store_lock.h"

namespace vantu::hostile {

struct StoreWriteLock::Database {};

StoreWriteLock::StoreWriteLock(std::unique_ptr<Database> database) : m_database(std::move(database)) {}

StoreWriteLock::~StoreWriteLock() = default;

std::unique_ptr<StoreWriteLock> StoreWriteLock::Take(const std::string&, std::string* error) {
    *error = "this build's host keeps its store in memory";
    return nullptr;
}

}  // namespace vantu::hostile
