/*
 * Wraps SQLite connections, prepared statements and transactions in objects that release them on
 * destruction and turn error codes into StorageError. A Statement is bound, stepped row by row and
 * read by column, then reset for the next round. SharedSnapshot builds on these to open several
 * read connections that all see the same state of the database.
 */
#include "server/storage.h"

#include <sqlite3.h>

namespace dimesc::server {

namespace {

// Long enough for a writer to finish a large load; a busy database then delays a call, never fails it.
constexpr int BusyTimeoutMs = 60000;

[[noreturn]] void fail(sqlite3* db, int rc, const std::string& what) {
    const char* detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw StorageError(what + ": " + detail, rc);
}

// SQLite keeps allocation statistics under one global mutex by default, which the snapshot's readers
// would all queue on. Only possible before SQLite starts: a process that used it already keeps them.
void turnOffMemoryStatistics() {
    static const int once = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)once;
}

} // namespace

Database::Database(const std::string& path, Mode mode) {
    turnOffMemoryStatistics();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::Create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails; its message is copied
        // before the close that frees it.
        const std::string detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StorageError("cannot open database '" + path + "': " + detail, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BusyTimeoutMs);
    try {
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA mmap_size=1073741824"); // long scans read mapped pages instead of copying them
    } catch (...) {
        // A constructor that throws gets no destructor call, so the connection has to be closed
        // here.
        sqlite3_close(db_);
        throw;
    }
}

Database::~Database() {
    sqlite3_close(db_);
}

void Database::exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string detail = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw StorageError("SQL failed (" + sql.substr(0, 60) + "): " + detail, rc);
    }
}

int Database::changes() const {
    return sqlite3_changes(db_);
}

std::int64_t Database::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(db_);
}

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        fail(db.handle(), rc, "cannot prepare statement (" + std::string(sql.substr(0, 60)) + ")");
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::check(int rc, const char* what) const {
    if (rc != SQLITE_OK) {
        fail(db_.handle(), rc, what);
    }
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
    // statement runs.
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
          "cannot bind text");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value), "cannot bind integer");
    return *this;
}

Statement& Statement::bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index), "cannot bind null");
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    fail(db_.handle(), rc, "statement failed");
}

void Statement::run() {
    while (step()) {
    }
}

// Makes the statement ready to run again with every parameter back to NULL, so a value from the
// last round can't slip into the next. The result of sqlite3_reset only repeats the last step's
// error, which step has already thrown.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// The view points into SQLite's own memory and ends with the next step, reset or destruction of
// the statement; copy it to keep it. NULL and empty text both come back empty, and isNull tells
// them apart.
std::string_view Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (data == nullptr) {
        return {};
    }
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(Database& db, Kind kind) : db_(db) {
    // IMMEDIATE takes the write lock here, so waiting for another writer happens at the start and
    // not halfway through the work.
    db_.exec(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    if (open_) {
        // Calls SQLite directly because exec throws, and an exception leaving a destructor would
        // end the process.
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Reached only if COMMIT succeeded; after a failure open_ stays true and the destructor rolls
    // back.
    open_ = false;
}

SharedSnapshot::Reader::Reader(const std::string& path) : db(path), tx(db, Transaction::Kind::Read) {
    // A read transaction takes its snapshot at its first read.
    db.exec("SELECT COUNT(*) FROM sqlite_master");
}

SharedSnapshot::SharedSnapshot(const std::string& path, std::size_t connections) {
    Database writer(path);
    // Holding the write lock keeps other connections from committing while the readers open one
    // after another, so the first and the last take the same snapshot. In WAL mode readers can
    // start beside an open write transaction. It wrote nothing, and its rollback at the end of the
    // constructor lets writers go on while the readers keep their snapshot.
    const Transaction noCommitsMeanwhile(writer, Transaction::Kind::Write);
    for (std::size_t i = 0; i < connections; ++i) {
        readers_.push_back(std::make_unique<Reader>(path));
    }
}

} // namespace dimesc::server
