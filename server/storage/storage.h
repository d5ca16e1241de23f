#pragma once
// The server's storage: a connection, a prepared statement and a transaction guard over one of two
// engines, chosen by the database name: a SQLite file, or a PostgreSQL database named by a
// `postgresql://` URI. SQL is written once for both: `?` or `?N` parameters numbered from 1, and
// standard SQL that both engines run.
//
// SQLite connections are opened per use; PostgreSQL connections come from a bounded pool per database
// and go back to it when the Database is destroyed. Nothing here is shared between threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dimesc::server {

class StorageError : public std::runtime_error {
  public:
    enum class Kind {
        Failure,
        Conflict,      // refused only because of a concurrent transaction: the work may run again
        ConnectionLost // the database went away under the call; the next call connects again
    };
    StorageError(const std::string& message, int code, Kind kind = Kind::Failure)
        : std::runtime_error(message), code_(code), kind_(kind) {}
    int code() const { return code_; }
    Kind kind() const { return kind_; }

  private:
    int code_;
    Kind kind_;
};

enum class Engine { Sqlite, Postgres };

// PostgreSQL for a `postgresql://` or `postgres://` URI, SQLite for anything else (a file name).
Engine engineOf(std::string_view database);

// The database's name as it may be shown or logged: a URI without its password.
std::string displayName(std::string_view database);

// The most PostgreSQL connections each database's pool holds at once (default 32). A call that finds
// them all busy waits for one, then fails asking to try again.
void setPostgresPoolSize(std::size_t size);
std::size_t postgresPoolSize();
// Connections of every pool taken by a call now.
std::size_t postgresConnectionsInUse();

namespace engine {
class Connection;
class Cursor;
} // namespace engine

class Database {
  public:
    enum class Mode { OpenExisting, Create };

    // SQLite: opens the file with WAL journaling and a busy timeout, so that a locked database makes the
    // caller wait instead of failing. PostgreSQL: takes a connection from the database's pool.
    explicit Database(const std::string& path, Mode mode = Mode::OpenExisting);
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
// split across threads. SQLite: each begins its read transaction while this object holds the write
// lock, so no commit can fall between them. PostgreSQL: repeatable-read transactions that share the
// snapshot the first one exports.
class SharedSnapshot {
  public:
    SharedSnapshot(const std::string& path, std::size_t connections);
    std::size_t size() const { return readers_.size(); }
    Database& connection(std::size_t index) { return readers_.at(index)->db; }

  private:
    struct Reader {
        explicit Reader(const std::string& path);
        Reader(std::unique_ptr<engine::Connection> connection, const std::string& path);
        Database db;
        Transaction tx;
    };
    std::vector<std::unique_ptr<Reader>> readers_;
};

} // namespace dimesc::server
