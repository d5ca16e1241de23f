/*
 * Wraps SQLite connections and prepared statements in owning guards and turns error codes into
 * SqlError. A statement is compiled in its constructor, bound, stepped while step() returns true,
 * read column by column, and reset before it runs again. It keeps a plain pointer to its
 * connection for error texts, so the connection must outlive it.
 */
#include "platform/sql/sqlite.h"

#include <sqlite3.h>

namespace dimesc::sql {

void SqliteClose::operator()(sqlite3* db) const {
    // sqlite3_close refuses while statements are not finalized, so they must be destroyed first.
    sqlite3_close(db);
}

void SqliteStatement::Finalize::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

std::string sqliteErrorText(sqlite3* db, int rc) {
    return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

SqliteHandle openSqlite(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite usually hands back a connection even when opening fails, and it must be closed; the
    // guard takes it before the check.
    SqliteHandle db(raw);
    if (rc != SQLITE_OK || raw == nullptr) {
        throw SqlError(sqliteErrorText(raw, raw == nullptr ? SQLITE_NOMEM : rc), rc);
    }
    // Later codes carry detail in the upper bits: 266 is a read error whose primary code is 266 &
    // 0xFF = 10 (SQLITE_IOERR). Mask before comparing with a primary code.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, BusyTimeoutMs);
    return db;
}

void execSqlite(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message belongs to SQLite's allocator, so it is copied before being freed;
        // sqlite3_free accepts null.
        const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw SqlError(text, rc);
    }
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql, const char** tail) : db_(db) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so `sql` needs no terminating zero. `tail` points into the caller's
    // own text, which must still exist when it is used.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, tail);
    stmt_.reset(stmt);
    check(rc);
}

void SqliteStatement::check(int rc) const {
    if (rc != SQLITE_OK) {
        throw SqlError(sqliteErrorText(db_, rc), rc);
    }
}

void SqliteStatement::bindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so `text` may go away after this call.
    check(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void SqliteStatement::bindInteger(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_.get(), index, value));
}

void SqliteStatement::bindDouble(int index, double value) {
    check(sqlite3_bind_double(stmt_.get(), index, value));
}

void SqliteStatement::bindNull(int index) {
    check(sqlite3_bind_null(stmt_.get(), index));
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    throw SqlError(sqliteErrorText(db_, rc), rc);
}

void SqliteStatement::reset() {
    // sqlite3_reset repeats the error of the last step, which step() has already thrown, and
    // leaves bindings in place; hence the second call, which sets them to NULL.
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

int SqliteStatement::columnCount() const {
    return sqlite3_column_count(stmt_.get());
}

std::string_view SqliteStatement::text(int column) const {
    // The order matters: reading the text may convert the value to UTF-8, and only afterwards does
    // sqlite3_column_bytes give the length of that form. NULL yields an empty view, as an empty
    // string does; isNull() tells them apart.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    if (data == nullptr) {
        return {};
    }
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

std::int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(stmt_.get(), column);
}

bool SqliteStatement::isNull(int column) const {
    // Ask before text() or integer(): the reported type is not meaningful once a read has
    // converted the value.
    return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

} // namespace dimesc::sql
