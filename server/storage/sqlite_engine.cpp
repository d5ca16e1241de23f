// The SQLite engine: one file, opened per use, its handle closed by its deleter.

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "server/storage/storage_engine.h"

namespace dimesc::server::engine {

namespace {

// Long enough for a writer to finish a large load; a busy database then delays a call, never fails it.
constexpr int BusyTimeoutMs = 60000;

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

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

// SQLite takes an empty file for a new database and writes its header into it on the first change,
// and opens a file it may not write read-only without a word. Both are refused before anything is
// written, in the words of what is wrong.
void checkExistingFile(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == 0 &&
        !error) {
        throw StorageError("database '" + path +
                               "' is an empty file, not a database; give the server's "
                               "database file, or create one with: dimesc-server init-db --db FILE",
                           SQLITE_NOTADB);
    }
}

void checkWritable(sqlite3* db, const std::string& path) {
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    if (sqlite3_db_readonly(db, "main") == 1 || access(folder.c_str(), W_OK) != 0) {
        throw StorageError("database '" + path +
                               "' cannot be written (a read-only file, folder or mount); give the server "
                               "write access to the file and to its folder",
                           SQLITE_READONLY);
    }
}

class SqliteCursor : public Cursor {
  public:
    SqliteCursor(sqlite3* db, std::string_view sql) : db_(db) {
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        stmt_.reset(stmt);
        if (rc != SQLITE_OK) {
            fail(db, rc, "cannot prepare statement (" + std::string(sql.substr(0, 60)) + ")");
        }
    }

    void bindText(int index, std::string_view text) override {
        check(sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT),
              "cannot bind text");
    }
    void bindInteger(int index, std::int64_t value) override {
        check(sqlite3_bind_int64(stmt_.get(), index, value), "cannot bind integer");
    }
    void bindNull(int index) override { check(sqlite3_bind_null(stmt_.get(), index), "cannot bind null"); }

    bool step() override {
        const int rc = sqlite3_step(stmt_.get());
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        fail(db_, rc, "statement failed");
    }

    void reset() override {
        sqlite3_reset(stmt_.get());
        sqlite3_clear_bindings(stmt_.get());
    }

    std::string_view text(int column) const override {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
        if (data == nullptr) {
            return {};
        }
        return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
    }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_.get(), column); }
    bool isNull(int column) const override { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

  private:
    void check(int rc, const char* what) const {
        if (rc != SQLITE_OK) {
            fail(db_, rc, what);
        }
    }

    sqlite3* db_;
    StatementHandle stmt_;
};

class SqliteConnection : public Connection {
  public:
    SqliteConnection(const std::string& path, Database::Mode mode) {
        turnOffMemoryStatistics();
        if (mode == Database::Mode::OpenExisting) {
            checkExistingFile(path);
        }
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (mode == Database::Mode::Create) {
            flags |= SQLITE_OPEN_CREATE;
        }
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
        db_.reset(db);
        if (rc != SQLITE_OK) {
            const std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            throw StorageError("cannot open database '" + path + "': " + detail, rc);
        }
        checkWritable(db, path);
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, BusyTimeoutMs);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // Pages are read through the system's file cache, shared by every connection and outside the
        // process. A map of the file would count each page a connection touched in the server's resident
        // memory, once per connection: eight exports at once held the database many times over.
        exec("PRAGMA mmap_size=0");
    }

    Engine engine() const override { return Engine::Sqlite; }

    void exec(const std::string& sql) override {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            const std::string detail = message != nullptr ? message : sqlite3_errstr(rc);
            sqlite3_free(message);
            throw StorageError("SQL failed (" + sql.substr(0, 60) + "): " + detail, rc);
        }
    }

    std::unique_ptr<Cursor> prepare(std::string_view sql) override {
        return std::make_unique<SqliteCursor>(db_.get(), sql);
    }

    int changes() const override { return sqlite3_changes(db_.get()); }
    std::int64_t lastInsertRowid() override { return sqlite3_last_insert_rowid(db_.get()); }

    bool hasTable(std::string_view name) override {
        SqliteCursor query(db_.get(),
                           "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
        query.bindText(1, name);
        return query.step();
    }

    void begin(Transaction::Kind kind) override {
        exec(kind == Transaction::Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (kind == Transaction::Kind::Read) {
            // A read transaction takes its snapshot at its first read.
            exec("SELECT COUNT(*) FROM sqlite_master");
        }
    }
    void commit() override { exec("COMMIT"); }
    void rollback() noexcept override { sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr); }

  private:
    DatabaseHandle db_;
};

} // namespace

std::unique_ptr<Connection> openSqlite(const std::string& path, Database::Mode mode) {
    return std::make_unique<SqliteConnection>(path, mode);
}

} // namespace dimesc::server::engine
