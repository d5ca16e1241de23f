/*
 * Runs lookup queries on an SQLite database file. A statement is compiled when it is prepared,
 * bind puts values straight into the engine's parameters, and fetch steps the statement one row
 * further. Compiling, binding and stepping go through engineCall, so that their failures arrive as
 * the error type the database module's callers handle. Statements use the driver's handle and must
 * be gone before the driver closes it.
 */
#include "platform/db/sqlite_driver.h"

#include <sqlite3.h>

#include "platform/db/db_error.h"
#include "platform/sql/sqlite.h"

namespace dimesc::db {

namespace {

// The engine's failure as the database module reports it.
template <typename Work> auto engineCall(Work&& work) {
    // Only sql::SqlError is converted; an EDBEngineError raised inside the work, as compile does
    // for a second statement, passes through unchanged.
    try {
        return work();
    } catch (const sql::SqlError& e) {
        throw EDBEngineError(e.engineText());
    }
}

class SqliteStatement : public Statement {
  public:
    SqliteStatement(sqlite3* db, const std::string& sql) : stmt_(compile(db, sql)) {
        if (stmt_.empty()) {
            throw EDBEngineError("O comando SQL está vazio.");
        }
    }

    void bind(const std::string& name, const data::Variant& value) override {
        // SQLite numbers parameters from 1 and treats :P_A and :p_a as two different ones, so the
        // loop goes on after a match to fill both.
        for (int index = 1; index <= sqlite3_bind_parameter_count(stmt_.get()); ++index) {
            const char* spelled = sqlite3_bind_parameter_name(stmt_.get(), index);
            // A nameless ? has no spelling to compare, and names starting with @ or $ are not
            // matched.
            if (spelled != nullptr && spelled[0] == ':' && data::sameName(spelled + 1, name)) {
                engineCall([&] { bindValue(index, name, value); });
            }
        }
    }

    std::vector<std::string> columnNames() const override {
        std::vector<std::string> names;
        for (int column = 0; column < stmt_.columnCount(); ++column) {
            // The names come from the compiled statement, so asking for them runs nothing.
            names.emplace_back(sqlite3_column_name(stmt_.get(), column));
        }
        return names;
    }

    bool fetch(data::Row& row) override {
        if (!engineCall([&] { return stmt_.step(); })) {
            return false;
        }
        const int count = stmt_.columnCount();
        row.assign(static_cast<std::size_t>(count), data::Cell{});
        for (int column = 0; column < count; ++column) {
            if (!stmt_.isNull(column)) {
                // A null column keeps its empty cell, which sets it apart from an empty string.
                row[static_cast<std::size_t>(column)].emplace(stmt_.text(column));
            }
        }
        return true;
    }

  private:
    // SQLite compiles the first statement only; anything after it would be dropped without a word.
    static sql::SqliteStatement compile(sqlite3* db, const std::string& sql) {
        return engineCall([&] {
            const char* tail = nullptr;
            sql::SqliteStatement first(db, sql, &tail);
            // Compiling the rest tells a blank tail from a second statement: `SELECT 1; ` passes,
            // `SELECT 1; SELECT 2` is refused. An empty first statement is left for the
            // constructor to report.
            if (!first.empty() && !sql::SqliteStatement(db, tail).empty()) {
                throw EDBEngineError("O comando SQL contém mais de uma instrução.");
            }
            return first;
        });
    }

    void bindValue(int index, const std::string& name, const data::Variant& value) {
        using Kind = data::Variant::Kind;
        switch (value.kind()) {
        case Kind::Null:
            return stmt_.bindNull(index);
        case Kind::Integer:
            return stmt_.bindInteger(index, value.asInteger());
        case Kind::Double:
            return stmt_.bindDouble(index, value.asDouble());
        case Kind::Boolean:
            return stmt_.bindInteger(index, value.asBoolean() ? 1 : 0);
        case Kind::Date:
            // SQLite has no date type of its own, so a date is bound as its ISO text.
            return stmt_.bindText(index, value.asDate().iso());
        case Kind::String:
            return stmt_.bindText(index, value.asString());
        default:
            throw EDBEngineError("Parâmetro '" + name + "': valor do tipo " + value.kindName() +
                                 " não pode ser usado numa consulta.");
        }
    }

    sql::SqliteStatement stmt_;
};

} // namespace

SqliteDriver::SqliteDriver(const std::string& path) {
    try {
        // No SQLITE_OPEN_CREATE: a mistyped path must not quietly become an empty database.
        db_ = engineCall([&] { return sql::openSqlite(path, SQLITE_OPEN_READWRITE); });
        // SQLite reads the file lazily; read its schema now so that a file that is no database fails here.
        engineCall([&] { sql::execSqlite(db_.get(), "SELECT count(*) FROM sqlite_master"); });
    } catch (const EDBEngineError& error) {
        // The inner error already carries the engine's message; this puts the path in front for
        // the user and hands that message on separately.
        throw EDBEngineError("Não foi possível abrir o banco de dados '" + path + "': " + error.what(),
                             error.databaseMessage());
    }
}

std::unique_ptr<Statement> SqliteDriver::prepare(const std::string& sql) {
    return std::make_unique<SqliteStatement>(db_.get(), sql);
}

} // namespace dimesc::db
