// The SQLite engine: one file, opened per use.

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "platform/sql/sqlite.h"
#include "server/storage/storage_engine.h"

namespace dimesc::server::engine {

namespace {

[[noreturn]] void fail(const sql::SqlError& e, const std::string& what) {
    throw StorageError(what + ": " + e.engineText(), e.code(), e.kind(), e.engineText());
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

// Each failure says what failed, then the engine's words.
class SqliteCursor : public Cursor {
  public:
    SqliteCursor(sqlite3* db, std::string_view sql) : stmt_(prepare(db, sql)) {}

    void bindText(int index, std::string_view text) override {
        guarded("cannot bind text", [&] { stmt_.bindText(index, text); });
    }
    void bindInteger(int index, std::int64_t value) override {
        guarded("cannot bind integer", [&] { stmt_.bindInteger(index, value); });
    }
    void bindNull(int index) override {
        guarded("cannot bind null", [&] { stmt_.bindNull(index); });
    }

    bool step() override {
        bool row = false;
        guarded("statement failed", [&] { row = stmt_.step(); });
        return row;
    }

    void reset() override { stmt_.reset(); }

    std::string_view text(int column) const override { return stmt_.text(column); }
    std::int64_t integer(int column) const override { return stmt_.integer(column); }
    bool isNull(int column) const override { return stmt_.isNull(column); }

  private:
    static sql::SqliteStatement prepare(sqlite3* db, std::string_view sql) {
        try {
            return sql::SqliteStatement(db, sql);
        } catch (const sql::SqlError& e) {
            fail(e, "cannot prepare statement (" + std::string(sql.substr(0, 60)) + ")");
        }
    }

    template <typename Work> static void guarded(const char* what, Work&& work) {
        try {
            work();
        } catch (const sql::SqlError& e) {
            fail(e, what);
        }
    }

    sql::SqliteStatement stmt_;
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
        try {
            db_ = sql::openSqlite(path, flags);
        } catch (const sql::SqlError& e) {
            fail(e, "cannot open database '" + path + "'");
        }
        checkWritable(db_.get(), path);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // Pages are read through the system's file cache, shared by every connection and outside the
        // process. A map of the file would count each page a connection touched in the server's resident
        // memory, once per connection: eight exports at once held the database many times over.
        exec("PRAGMA mmap_size=0");
    }

    Engine engine() const override { return Engine::Sqlite; }

    void exec(const std::string& sql) override {
        try {
            sql::execSqlite(db_.get(), sql);
        } catch (const sql::SqlError& e) {
            fail(e, "SQL failed (" + sql.substr(0, 60) + ")");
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
    sql::SqliteHandle db_;
};

} // namespace

std::unique_ptr<Connection> openSqlite(const std::string& path, Database::Mode mode) {
    return std::make_unique<SqliteConnection>(path, mode);
}

} // namespace dimesc::server::engine
