/*
 * Keeps each app's texts as blobs in one SQLite table and serves them through two statements
 * prepared once. Open goes from folders and file to connection, journal setup, integrity check,
 * usage count and statements, and builds the object last, so a failed step gives an error and no
 * store. Read and Write share the connection and the last failure text, and both reset their
 * statement before and after use. Write also keeps a moment until which it refuses further writes,
 * set when another process held the lock.
 */
#include "sim/services/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace vantu::services {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS app_config ("
    " app INTEGER NOT NULL,"
    " field BLOB NOT NULL,"
    " value BLOB NOT NULL,"
    " PRIMARY KEY (app, field)"
    ") WITHOUT ROWID";
constexpr const char* kReadValue = "SELECT value FROM app_config WHERE app = ?1 AND field = ?2";
// length() of a blob counts bytes, so the sum agrees with StoredBytes: field "ab" with a value of
// 3 units gives 2 + 6 = 8.
constexpr const char* kUsage = "SELECT app, field, length(field) + length(value) FROM app_config";
constexpr const char* kWriteValue =
    "INSERT INTO app_config (app, field, value) VALUES (?1, ?2, ?3)"
    " ON CONFLICT (app, field) DO UPDATE SET value = excluded.value";

// Opening may wait for another host program on the same file; a write on the
// UI thread must not hold it up for longer than a frame.
constexpr int kOpenBusyTimeoutMs = 5000;
constexpr int kWriteBusyTimeoutMs = 5;
// Once the lock was not had in time, writes fail at once for this long: a
// process that holds the lock would otherwise cost every field the timeout.
constexpr std::chrono::seconds kLockedBackOff{1};

ServicesError Unusable(std::string message) { return {ServicesFailure::kStoreUnusable, std::move(message)}; }

// Makes every missing folder above the file, each with mode 0700.
std::optional<ServicesError> MakeParentFolders(const std::string& path) {
    // Starts at index 1 to skip a leading slash, whose folder would be the empty name. For
    // "/a/b/c.db" it makes "/a", then "/a/b"; a bare "c.db" needs no folder.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return Unusable("cannot create folder " + folder + ": " + std::strerror(errno));
        }
    }
    return std::nullopt;
}

// SQLite would create the file with the process's default mode; the values of
// apps are the user's own, so a new file is made readable by the user alone.
std::optional<ServicesError> CreateFilePrivately(const std::string& path) {
    // Without O_TRUNC an existing file keeps its content, and its mode stays too: 0600 applies
    // only to a file created here. This must run before sqlite3_open_v2.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Unusable("cannot open " + path + ": " + std::strerror(errno));
    }
    close(fd);
    return std::nullopt;
}

// A zero-length blob bound through a null pointer would be stored as NULL.
int BindBytes(sqlite3_stmt* statement, int index, const void* data, std::size_t size) {
    if (size == 0) {
        return sqlite3_bind_zeroblob(statement, index, 0);
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go at once. Reads
    // and writes must both bind names as blobs, since SQLite never finds a blob equal to a text.
    return sqlite3_bind_blob64(statement, index, data, size, SQLITE_TRANSIENT);
}

// Low byte first whatever the host's byte order: unit 0x4E2D becomes 2D 4E. DecodeUnits undoes
// exactly this, and files already written depend on it.
std::string EncodeUnits(const WideString& value) {
    std::string bytes;
    bytes.reserve(value.size() * 2);
    for (const WCHAR unit : value) {
        const auto u = static_cast<std::uint16_t>(unit);
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

WideString DecodeUnits(const unsigned char* bytes, std::size_t size) {
    WideString value;
    value.reserve(size / 2);
    // Takes whole pairs, so an odd last byte is dropped: 5 bytes give 2 units. With size 0 the
    // null pointer that SQLite returns for an empty blob is not touched.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        value.push_back(static_cast<WCHAR>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return value;
}

std::string Damaged(const std::string& path, const std::string& message) {
    return "the store file " + path + " is damaged (" + message +
           "); move it aside to start with an empty store, or put back a copy";
}

// The check's first row, on one line.
int KeepFirstColumn(void* verdict, int columns, char** values, char**) {
    if (columns > 0 && values[0] != nullptr) {
        std::string& text = *static_cast<std::string*>(verdict);
        text = values[0];
        for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', end)) {
            text.replace(end, 1, "; ");
        }
    }
    return 0;
}

// Every app's fields and their sizes, as kUsage lists them.
bool ReadUsage(sqlite3* db, StoredFields* usage) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kUsage, -1, &statement, nullptr) != SQLITE_OK) {
        return false;
    }
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* field = static_cast<const char*>(sqlite3_column_blob(statement, 1));
        const int size = sqlite3_column_bytes(statement, 1);
        (*usage)[static_cast<std::uint32_t>(sqlite3_column_int64(statement, 0))]
                [std::string(field != nullptr ? field : "", static_cast<std::size_t>(size))] =
                    static_cast<std::uint64_t>(sqlite3_column_int64(statement, 2));
    }
    sqlite3_finalize(statement);
    // The loop also ends on an error; only SQLITE_DONE shows that the listing was complete. On
    // false, usage may hold part of the rows.
    return step == SQLITE_DONE;
}

}  // namespace

// sqlite3_close refuses, leaving the connection open, while a statement on it is not finalized, so
// the statements have to go first.
void CSqliteStore::CloseDatabase::operator()(sqlite3* db) const { sqlite3_close(db); }

void CSqliteStore::FinalizeStatement::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

CSqliteStore::CSqliteStore(Database db, Statement read, Statement write, StoredFields usage)
    : m_db(std::move(db)), m_read(std::move(read)), m_write(std::move(write)), m_usageAtOpen(std::move(usage)) {}

// An early return closes what was opened through the owning locals, but folders and a file already
// created stay on disk.
base::Result<std::unique_ptr<CSqliteStore>, ServicesFailure> CSqliteStore::Open(const std::string& path) {
    if (path.empty()) {
        return Unusable("the store file name is empty");
    }
    if (std::optional<ServicesError> failure = MakeParentFolders(path)) {
        return *std::move(failure);
    }
    if (std::optional<ServicesError> failure = CreateFilePrivately(path)) {
        return *std::move(failure);
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before the result is checked, because SQLite usually hands out a connection even when
    // opening fails, and that one must be closed too.
    Database db(raw);
    const auto fail = [&](const char* what) {
        // Without a connection, the code from opening is all there is to report. The message is
        // copied into a string here because SQLite's own text does not outlive the connection.
        const int code = db ? sqlite3_errcode(db.get()) : opened;
        const std::string message = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened);
        return Unusable(code == SQLITE_CORRUPT || code == SQLITE_NOTADB
                            ? Damaged(path, message)
                            : std::string(what) + " " + path + ": " + message);
    };
    if (opened != SQLITE_OK) {
        return fail("cannot open");
    }
    sqlite3_busy_timeout(db.get(), kOpenBusyTimeoutMs);
    // NORMAL leaves the sync to checkpoints: a commit is in the log, which a
    // killed process does not lose, without waiting for the disk each field.
    if (sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db.get(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("cannot set up the store in");
    }
    std::string verdict;
    // Damage can come back as result rows of a successful call, so the verdict must also be
    // compared with "ok". The argument 1 ends the check at the first problem.
    if (sqlite3_exec(db.get(), "PRAGMA quick_check(1)", KeepFirstColumn, &verdict, nullptr) != SQLITE_OK) {
        return fail("cannot check the store in");
    }
    if (verdict != "ok") {
        return Unusable(Damaged(path, "SQLite's integrity check says: " + verdict));
    }
    StoredFields usage;
    if (!ReadUsage(db.get(), &usage)) {
        return fail("cannot count the values in");
    }
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    if (sqlite3_prepare_v2(db.get(), kReadValue, -1, &read, nullptr) != SQLITE_OK) {
        return fail("cannot prepare reading from");
    }
    // Owned at once, so that a failure to prepare the second statement finalizes this one. Locals
    // go in reverse order, which puts that before db closes.
    Statement readStatement(read);
    if (sqlite3_prepare_v2(db.get(), kWriteValue, -1, &write, nullptr) != SQLITE_OK) {
        return fail("cannot prepare writing to");
    }
    Statement writeStatement(write);
    // The timeout belongs to the connection, so from here on it bounds the waits of Read as well
    // as those of Write.
    sqlite3_busy_timeout(db.get(), kWriteBusyTimeoutMs);
    return std::unique_ptr<CSqliteStore>(
        new CSqliteStore(std::move(db), std::move(readStatement), std::move(writeStatement), std::move(usage)));
}

StoreRead CSqliteStore::Read(std::uint32_t appNumber, const std::string& field, WideString* value) {
    sqlite3_stmt* statement = m_read.get();
    sqlite3_reset(statement);
    if (sqlite3_bind_int64(statement, 1, appNumber) != SQLITE_OK ||
        BindBytes(statement, 2, field.data(), field.size()) != SQLITE_OK) {
        m_lastFailure = sqlite3_errmsg(m_db.get());
        return StoreRead::Failed;
    }
    // The primary key allows one row at most, so a single step answers the question. The caller's
    // value is changed only when a row is found.
    const int step = sqlite3_step(statement);
    StoreRead result = StoreRead::Failed;
    if (step == SQLITE_ROW) {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 0));
        const int size = sqlite3_column_bytes(statement, 0);
        *value = DecodeUnits(bytes, static_cast<std::size_t>(size));
        result = StoreRead::Found;
    } else if (step == SQLITE_DONE) {
        result = StoreRead::Missing;
    } else {
        m_lastFailure = sqlite3_errmsg(m_db.get());
    }
    // Must come after decoding, as it invalidates the blob pointer. It also ends the read
    // transaction, which would otherwise keep checkpoints from completing.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result;
}

bool CSqliteStore::Write(std::uint32_t appNumber, const std::string& field, const WideString& value) {
    const auto now = std::chrono::steady_clock::now();
    if (now < m_refuseWritesUntil) {
        m_lastFailure = "another process holds the store's write lock; writes are refused for a moment";
        return false;
    }
    sqlite3_stmt* statement = m_write.get();
    const std::string bytes = EncodeUnits(value);
    sqlite3_reset(statement);
    const bool bound = sqlite3_bind_int64(statement, 1, appNumber) == SQLITE_OK &&
                       BindBytes(statement, 2, field.data(), field.size()) == SQLITE_OK &&
                       BindBytes(statement, 3, bytes.data(), bytes.size()) == SQLITE_OK;
    // After a failed bind the statement is not run; SQLITE_ERROR takes the place of its result, so
    // the write counts as failed and no back-off starts.
    const int step = bound ? sqlite3_step(statement) : SQLITE_ERROR;
    const bool written = step == SQLITE_DONE;
    if (!written) {
        m_lastFailure = sqlite3_errmsg(m_db.get());
    }
    // The low byte is the primary code, so extended forms of SQLITE_BUSY count too. Since now was
    // read before the wait, a wait of 5 ms leaves about 995 ms of refusal.
    if ((step & 0xFF) == SQLITE_BUSY) {
        m_lastFailure += " (another process holds the store's write lock)";
        m_refuseWritesUntil = now + kLockedBackOff;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return written;
}

}  // namespace vantu::services
