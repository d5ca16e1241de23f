#pragma once
// The server's own thin RAII layer over the SQLite C API: a connection, a prepared statement and a
// transaction guard. Each request opens its own connection, so nothing here is shared between threads.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dimesc::server {

class StorageError : public std::runtime_error {
  public:
    StorageError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

class Database {
  public:
    enum class Mode { OpenExisting, Create };

    // Opens the file with WAL journaling and a busy timeout, so that a locked database makes the
    // caller wait instead of failing.
    explicit Database(const std::string& path, Mode mode = Mode::OpenExisting);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const std::string& sql);
    int changes() const;
    std::int64_t lastInsertRowid() const;
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

class Statement {
  public:
    Statement(Database& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bindNull(int index);

    bool step(); // true while a row is available
    void run();  // steps to completion, for statements without rows
    void reset();

    // Columns are numbered from 0. The text stays valid until the next step.
    std::string_view text(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

  private:
    void check(int rc, const char* what) const;

    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed, so every way out of a failed unit of work leaves the data as it was.
class Transaction {
  public:
    enum class Kind {
        Read, // deferred: a consistent snapshot for readers (WAL)
        Write // immediate: takes the write lock up front, waiting on the busy timeout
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

// Several connections that read one and the same state of the database, so that a long read can be
// split across threads. Each begins its read transaction while this object holds the write lock, so no
// commit can fall between them; the lock is released as soon as all have begun.
class SharedSnapshot {
  public:
    SharedSnapshot(const std::string& path, std::size_t connections);
    std::size_t size() const { return readers_.size(); }
    Database& connection(std::size_t index) { return readers_.at(index)->db; }

  private:
    struct Reader {
        explicit Reader(const std::string& path);
        Database db;
        Transaction tx;
    };
    std::vector<std::unique_ptr<Reader>> readers_;
};

} // namespace dimesc::server
