/*
 * Opens an existing SQLite file and runs single statements on it through the driver interface. A
 * statement is compiled in its constructor, then takes values through bind and hands out rows
 * through fetch, each cell as text or null. SQLite result codes that signal failure become
 * EDBEngineError with the connection's message. Statements keep a plain pointer to the connection,
 * so the driver must outlive them.
 */
#include "platform/db/sqlite_driver.h"

#include <sqlite3.h>

#include "platform/db/db_error.h"

namespace dimesc::db {

namespace {

// A shared database may be written by someone else for a moment; wait for it rather than fail.
constexpr int busyTimeoutMs = 5000;

struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StmtHandle = std::unique_ptr<sqlite3_stmt, Finalizer>;

// sqlite3_errmsg describes the latest call on the connection, so the check must come before any
// other call on it.
void check(sqlite3* db, int result) {
    if (result != SQLITE_OK) {
        throw EDBEngineError(sqlite3_errmsg(db));
    }
}

StmtHandle compile(sqlite3* db, const char* sql, int length, const char** tail) {
    sqlite3_stmt* stmt = nullptr;
    const int result = sqlite3_prepare_v2(db, sql, length, &stmt, tail);
    // Ownership is taken before the result is checked, so a throw cannot leak the statement. Text
    // holding only spaces or comments compiles without error to a null handle, which the
    // constructor below relies on.
    StmtHandle handle(stmt);
    check(db, result);
    return handle;
}

class SqliteStatement : public Statement {
  public:
    SqliteStatement(sqlite3* db, const std::string& sql) : db_(db) {
        const char* tail = nullptr;
        stmt_ = compile(db_, sql.c_str(), static_cast<int>(sql.size()), &tail);
        if (stmt_ == nullptr) {
            throw EDBEngineError("O comando SQL está vazio.");
        }
        // SQLite compiles the first statement only; anything after it would be dropped without a word.
        if (compile(db_, tail, -1, nullptr) != nullptr) {
            throw EDBEngineError("O comando SQL contém mais de uma instrução.");
        }
    }

    void bind(const std::string& name, const data::Variant& value) override {
        // SQLite numbers parameters from 1 and treats :P_ID and :p_id as two of them, while names
        // here ignore case. The loop therefore goes through all of them and gives every matching
        // spelling the value. A nameless `?` has a null name and is skipped.
        for (int index = 1; index <= sqlite3_bind_parameter_count(stmt_.get()); ++index) {
            const char* spelled = sqlite3_bind_parameter_name(stmt_.get(), index);
            if (spelled != nullptr && spelled[0] == ':' && data::sameName(spelled + 1, name)) {
                check(db_, bindValue(index, name, value));
            }
        }
    }

    std::vector<std::string> columnNames() const override {
        std::vector<std::string> names;
        for (int column = 0; column < sqlite3_column_count(stmt_.get()); ++column) {
            names.emplace_back(sqlite3_column_name(stmt_.get(), column));
        }
        return names;
    }

    bool fetch(data::Row& row) override {
        const int result = sqlite3_step(stmt_.get());
        if (result == SQLITE_DONE) {
            return false;
        }
        if (result != SQLITE_ROW) {
            check(db_, result);
        }
        const int count = sqlite3_column_count(stmt_.get());
        // The row is rebuilt for each fetch because the caller may have moved the previous cells
        // away. Cells left empty stand for the database null, distinct from an empty string.
        row.assign(static_cast<std::size_t>(count), data::Cell{});
        for (int column = 0; column < count; ++column) {
            // The type is asked before the text, since reading a value as text may convert it and
            // make its type meaningless. The byte count is likewise read after the text, so it
            // measures the converted form.
            if (sqlite3_column_type(stmt_.get(), column) != SQLITE_NULL) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
                row[static_cast<std::size_t>(column)].emplace(text,
                                                              sqlite3_column_bytes(stmt_.get(), column));
            }
        }
        return true;
    }

  private:
    int bindValue(int index, const std::string& name, const data::Variant& value) {
        using Kind = data::Variant::Kind;
        switch (value.kind()) {
        case Kind::Null:
            return sqlite3_bind_null(stmt_.get(), index);
        case Kind::Integer:
            return sqlite3_bind_int64(stmt_.get(), index, value.asInteger());
        case Kind::Double:
            return sqlite3_bind_double(stmt_.get(), index, value.asDouble());
        case Kind::Boolean:
            return sqlite3_bind_int(stmt_.get(), index, value.asBoolean() ? 1 : 0);
        case Kind::Date:
            // Dates are bound as ISO text, so they compare correctly only with columns that store
            // the same form.
            return bindText(index, value.asDate().iso());
        case Kind::String:
            return bindText(index, value.asString());
        default:
            throw EDBEngineError("Parâmetro '" + name + "': valor do tipo " + value.kindName() +
                                 " não pode ser usado numa consulta.");
        }
    }

    int bindText(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once; the string from iso() is a
        // temporary that is gone before the statement runs.
        return sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }

    sqlite3* db_;
    StmtHandle stmt_;
};

} // namespace

void SqliteDriver::Closer::operator()(sqlite3* db) const {
    // sqlite3_close refuses while statements are still unfinalized, so they must be destroyed
    // before the driver.
    sqlite3_close(db);
}

SqliteDriver::SqliteDriver(const std::string& path) {
    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: a mistyped path must not quietly become an empty database.
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually returns a handle even when opening fails, and it still has to be closed.
    // Storing it first lets db_ do that when the check throws.
    db_.reset(db);
    try {
        // A null handle means SQLite could not allocate the connection; sqlite3_errmsg accepts
        // null and reports out of memory.
        check(db, db == nullptr ? SQLITE_NOMEM : opened);
        sqlite3_busy_timeout(db, busyTimeoutMs);
        // SQLite reads the file lazily; read its schema now so that a file that is no database fails here.
        check(db, sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr));
    } catch (const EDBEngineError& error) {
        throw EDBEngineError("Não foi possível abrir o banco de dados '" + path + "': " + error.what(),
                             error.databaseMessage());
    }
}

std::unique_ptr<Statement> SqliteDriver::prepare(const std::string& sql) {
    return std::make_unique<SqliteStatement>(db_.get(), sql);
}

} // namespace dimesc::db
