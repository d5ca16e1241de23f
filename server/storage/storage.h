#pragma once
// The server's storage: a connection, a prepared statement and a transaction guard over one of two
// engines, chosen by the database name: a SQLite file, or a PostgreSQL database named by a
// `postgresql://` URI. SQL is written once for both: `?` or `?N` parameters numbered from 1, and
// standard SQL that both engines run.
//
// SQLite connections are opened per use. On PostgreSQL a server's connections come from the bounded pool
// of its DatabaseSource and go back to it when the Database is destroyed; a Database opened by name
// alone has a connection of its own. Nothing here but a DatabaseSource is shared between threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sql/sql_error.h"

namespace dimesc::server {

using StorageError = sql::SqlError;

enum class Engine { Sqlite, Postgres };

// PostgreSQL for a `postgresql://` or `postgres://` URI, SQLite for anything else (a file name).
Engine engineOf(std::string_view database);

// The database's name as it may be shown or logged: a URI without its password.
std::string displayName(std::string_view database);

struct StorageSettings {
    // The most PostgreSQL connections the pool holds at once. A call that finds them all busy waits for
    // one, then fails asking to try again.
    std::size_t postgresPoolSize = 32;
};

namespace engine {
class Connection;
class Cursor;
class PostgresPool;
} // namespace engine

enum class OpenMode { OpenExisting, Create };

struct PoolUse {
    std::size_t inUse = 0;
    std::size_t size = 0;
};

// Where one server's connections come from: the database it was given and, on PostgreSQL, the pool it
// holds them in. Shared by every call and thread of the server.
class DatabaseSource {
  public:
    explicit DatabaseSource(std::string path, StorageSettings settings = {});

    const std::string& path() const { return path_; }
    Engine engine() const { return engineOf(path_); }

    std::unique_ptr<engine::Connection> connect(OpenMode mode = OpenMode::OpenExisting) const;
    // The PostgreSQL pool's connections taken by a call now, and its size; none on SQLite.
    PoolUse poolUse() const;
    // `count` connections taken all at once (PostgreSQL: waiting while the pool has fewer free).
    std::vector<std::unique_ptr<engine::Connection>> connectTogether(std::size_t count) const;

  private:
    std::string path_;
    std::shared_ptr<engine::PostgresPool> pool_; // PostgreSQL only
};

class Database {
  public:
    using Mode = OpenMode;

    // SQLite: opens the file with WAL journaling and a busy timeout, so that a locked database makes the
    // caller wait instead of failing. PostgreSQL: a connection of its own.
    explicit Database(const std::string& path, Mode mode = Mode::OpenExisting);
    // A connection of the source: on PostgreSQL, from its pool.
    explicit Database(const DatabaseSource& source);
    // Over a connection of `path` opened already (one of several taken together).
    Database(std::unique_ptr<engine::Connection> connection, const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const std::string& sql);
    int changes() const;            // rows changed by the last statement
    std::int64_t lastInsertRowid(); // the key the last insert generated
    bool hasTable(std::string_view name);
    Engine engine() const;
    const std::string& name() const { return name_; } // without a password

    engine::Connection& connection() { return *connection_; }

  private:
    std::string name_;
    std::unique_ptr<engine::Connection> connection_;
};

class Statement {
  public:
    Statement(Database& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bindNull(int index);

    bool step();  // true while a row is available
    void run();   // steps to completion, for statements without rows
    void reset(); // ready to run again; the bindings are cleared

    // Columns are numbered from 0. The text stays valid until the next step.
    std::string_view text(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

  private:
    std::unique_ptr<engine::Cursor> cursor_;
};

// Rolls back unless committed, so every way out of a failed unit of work leaves the data as it was.
class Transaction {
  public:
    enum class Kind {
        Read, // one consistent snapshot for readers
        Write // SQLite: takes the write lock up front; PostgreSQL: serializable
    };
    Transaction(Database& db, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

  private:
    Database& db_;
    bool open_ = true;
};

// Runs a unit of work (which opens its own transaction) again when the engine refused it only because
// of a concurrent transaction, so that the caller never sees such a conflict.
template <typename Work> auto retryingConflicts(Work&& work) {
    constexpr int Attempts = 20;
    for (int attempt = 1;; ++attempt) {
        try {
            return work();
        } catch (const StorageError& e) {
            if (e.kind() != StorageError::Kind::Conflict || attempt == Attempts) {
                throw;
            }
        }
        // A little longer each time, so that the transactions that met do not meet again at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt));
    }
}

// Several connections that read one and the same state of the database, so that a long read can be
// split across threads, and one more to write with, all taken together: a caller that held a connection
// while it waited for the rest could wait for good on another doing the same. SQLite: each reader begins
// its read transaction while the writer holds the write lock, so no commit can fall between them.
// PostgreSQL: repeatable-read transactions that share the snapshot the first one exports.
class SharedSnapshot {
  public:
    SharedSnapshot(const DatabaseSource& source, std::size_t readers);
    std::size_t size() const { return readers_.size(); }
    Database& connection(std::size_t index) { return readers_.at(index)->db; }
    // The connection outside the snapshot, until releaseWriter() gives it back.
    Database& writer() { return *writer_; }
    void releaseWriter() { writer_.reset(); }

  private:
    struct Reader {
        explicit Reader(const std::string& path);
        Reader(std::unique_ptr<engine::Connection> connection, const std::string& path);
        Database db;
        Transaction tx;
    };
    std::unique_ptr<Database> writer_;
    std::vector<std::unique_ptr<Reader>> readers_;
};

} // namespace dimesc::server
