#pragma once
// libpq handles as guards, and the one way its failures become an SqlError: the engine's own sentence on
// one line, its SQLSTATE, and whether the work may run again or the connection is gone.

#include <memory>
#include <string>

#include "platform/sql/sql_error.h"

struct pg_conn;
struct pg_result;

namespace dimesc::sql {

struct PgFinish {
    void operator()(pg_conn* conn) const;
};
using PgHandle = std::unique_ptr<pg_conn, PgFinish>;

struct PgClear {
    void operator()(pg_result* result) const;
};
using PgResult = std::unique_ptr<pg_result, PgClear>;

// Connects with a libpq connection string or URI, text in UTF-8 and the engine's notices kept quiet.
// Raises SqlError with the engine's text alone.
PgHandle connectPostgres(const std::string& conninfo);

// The engine's own words for a failure, on one line: the result's primary message (without the
// statement it echoes), else the connection's message.
std::string postgresErrorText(const pg_conn* conn, const pg_result* result);
SqlError::Kind postgresErrorKind(const pg_conn* conn, const pg_result* result);

// The result when it succeeded (a command, or rows); else SqlError "CONTEXT: TEXT" of its kind.
PgResult checkedResult(pg_conn* conn, pg_result* raw, const std::string& context);

} // namespace dimesc::sql
