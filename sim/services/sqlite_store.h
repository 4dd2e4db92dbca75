// The store kept in a SQLite file, so that values survive a restart of the host
// program. One row per (app number, field name); the field name and the value
// are kept as blobs (the value as UTF-16LE units), so that every byte and every
// unit reads back exactly as written. Every statement that carries outside data
// is prepared once with bound parameters. Each write is its own transaction
// in the write-ahead log, so a value that Write reported stored survives the
// host being killed; only a checkpoint waits for the disk, so a power loss may
// take the last writes. Another process that holds the file's write lock is
// waited for a few milliseconds only, since writes come from the UI thread;
// after such a failure writes are refused at once for a while, so a request of
// many fields cannot wait once per field.
//
// Threading: as CStore, called under the host state's lock only. The
// connection is opened and closed on whichever thread makes or destroys it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sim/services/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantu::services {

class CSqliteStore final : public CStore {
public:
    // Makes missing parent folders (mode 0700) and the file (mode 0600), turns
    // on write-ahead logging with a sync at every commit, creates the table
    // when it is absent and checks the file's integrity. An error when any of
    // that fails: a damaged file is never taken for an empty one.
    [[nodiscard]] static base::Result<std::unique_ptr<CSqliteStore>, ServicesFailure> Open(const std::string& path);

    [[nodiscard]] StoreRead Read(std::uint32_t appNumber, const std::string& field, WideString* value) override;
    [[nodiscard]] bool Write(std::uint32_t appNumber, const std::string& field, const WideString& value) override;
    [[nodiscard]] StoredFields Usage() const override { return m_usageAtOpen; }
    [[nodiscard]] std::string LastFailure() const override { return m_lastFailure; }

private:
    struct CloseDatabase {
        void operator()(sqlite3* db) const;
    };
    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Database = std::unique_ptr<sqlite3, CloseDatabase>;
    using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

    CSqliteStore(Database db, Statement read, Statement write, StoredFields usage);

    // Declared first so that it is destroyed last, after its statements.
    Database m_db;
    Statement m_read;
    Statement m_write;
    std::string m_lastFailure;
    const StoredFields m_usageAtOpen;
    // Until then writes fail without waiting for the lock another process holds.
    std::chrono::steady_clock::time_point m_refuseWritesUntil{};
};

}  // namespace vantu::services
