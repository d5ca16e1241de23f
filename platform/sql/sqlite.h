#pragma once
// SQLite handles as guards: a connection and a prepared statement, with parameters numbered from 1 and
// every failure an SqlError carrying the engine's text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sql/sql_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dimesc::sql {

struct SqliteClose {
    void operator()(sqlite3* db) const;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteClose>;

// Opens `path` with sqlite3_open_v2's `flags`, extended result codes and the busy timeout. Raises
// SqlError with the engine's text alone, for the caller to say which database it was.
SqliteHandle openSqlite(const std::string& path, int flags);

// The engine's words for a failure: the connection's message, else the code's.
std::string sqliteErrorText(sqlite3* db, int rc);
// Runs SQL without rows (several statements allowed).
void execSqlite(sqlite3* db, const std::string& sql);

class SqliteStatement {
  public:
    // Compiles the first statement of `sql`; `tail`, when given, receives where the next one starts. A
    // text of blanks and comments compiles to nothing: empty() is then true.
    SqliteStatement(sqlite3* db, std::string_view sql, const char** tail = nullptr);

    bool empty() const { return stmt_ == nullptr; }
    sqlite3_stmt* get() const { return stmt_.get(); }

    void bindText(int index, std::string_view text);
    void bindInteger(int index, std::int64_t value);
    void bindDouble(int index, double value);
    void bindNull(int index);

    bool step();  // true while a row is available
    void reset(); // ready to run again; the bindings are cleared

    int columnCount() const;
    // The text stays valid until the next step.
    std::string_view text(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

  private:
    void check(int rc) const;

    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const;
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

} // namespace dimesc::sql
