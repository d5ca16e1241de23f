/*
 * Wraps libpq so that connections and results free themselves and failures surface as SqlError.
 * Callers open a connection with connectPostgres and pass raw results through checkedResult, which
 * returns an owned result or throws. The error's text comes from the result or, failing that, the
 * connection; its kind comes from the connection's status and the SQLSTATE.
 */
#include "platform/sql/postgres.h"

#include <libpq-fe.h>

#include <cctype>
#include <string_view>

namespace dimesc::sql {

namespace {

// libpq's texts span lines (a hint under the message); an error display and a log line show one.
std::string oneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

std::string_view sqlStateOf(const PGresult* result) {
    // The returned view points into the result, so it must not outlive it. A result without the
    // field gives an empty state, which matches no code below.
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr ? state : "";
}

} // namespace

void PgFinish::operator()(PGconn* conn) const {
    PQfinish(conn);
}

void PgClear::operator()(PGresult* result) const {
    PQclear(result);
}

PgHandle connectPostgres(const std::string& conninfo) {
    // A failed connection still returns an object that must be finished; the guard does that when
    // the checks below throw. Null means libpq could not allocate one.
    PgHandle conn(PQconnectdb(conninfo.c_str()));
    if (!conn) {
        throw SqlError("sem memória", 0);
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw SqlError(postgresErrorText(conn.get(), nullptr), 0);
    }
    // libpq's default processor prints notices to stderr.
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    if (PQsetClientEncoding(conn.get(), "UTF8") != 0) {
        throw SqlError("o banco de dados não aceita texto em UTF-8", 0);
    }
    return conn;
}

std::string postgresErrorText(const PGconn* conn, const PGresult* result) {
    const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (primary != nullptr) {
        return oneLine(primary);
    }
    return oneLine(conn != nullptr ? PQerrorMessage(conn) : "");
}

SqlError::Kind postgresErrorKind(const PGconn* conn, const PGresult* result) {
    const std::string_view state = sqlStateOf(result);
    // The status is asked too, because a dropped connection can leave an error without an
    // SQLSTATE. The prefix covers a whole class: "08006" counts as lost.
    if ((conn != nullptr && PQstatus(conn) == CONNECTION_BAD) || state.starts_with("08") ||
        state == "57P01" || state == "57P02" || state == "57P03") {
        return SqlError::Kind::ConnectionLost;
    }
    // Serialization failure and deadlock: the whole transaction has to run again, not just the
    // last statement.
    if (state == "40001" || state == "40P01") {
        return SqlError::Kind::Conflict;
    }
    return SqlError::Kind::Failure;
}

PgResult checkedResult(PGconn* conn, PGresult* raw, const std::string& context) {
    // Ownership is taken first, so the throw below also clears the result; `raw` stays readable
    // until then.
    PgResult result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    // An empty query or a COPY status also ends up here as a failure.
    if (raw == nullptr || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)) {
        const std::string text = postgresErrorText(conn, raw);
        throw SqlError(context.empty() ? text : context + ": " + text, 0, postgresErrorKind(conn, raw), text);
    }
    return result;
}

} // namespace dimesc::sql
