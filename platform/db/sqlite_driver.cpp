#include "platform/db/sqlite_driver.h"

#include <sqlite3.h>

#include "platform/db/db_error.h"
#include "platform/db/sql_parameters.h"

namespace dimesc::db {

namespace {

// A shared database may be written by someone else for a moment; wait for it rather than fail.
constexpr int busyTimeoutMs = 5000;

class SqliteStatement : public Statement {
  public:
    SqliteStatement(sqlite3* db, const std::string& sql) : db_(db) {
        const char* tail = nullptr;
        check(sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail));
        if (stmt_ == nullptr) {
            throw EDBEngineError("O comando SQL está vazio.");
        }
        // SQLite compiles the first statement only; anything after it would be dropped without a word.
        if (holdsStatement(tail)) {
            sqlite3_finalize(stmt_);
            throw EDBEngineError("O comando SQL contém mais de uma instrução.");
        }
    }
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bind(const std::string& name, const data::Variant& value) override {
        for (int index = 1; index <= sqlite3_bind_parameter_count(stmt_); ++index) {
            const char* spelled = sqlite3_bind_parameter_name(stmt_, index);
            if (spelled != nullptr && spelled[0] == ':' && data::sameName(spelled + 1, name)) {
                check(bindValue(index, name, value));
            }
        }
    }

    std::vector<std::string> columnNames() const override {
        std::vector<std::string> names;
        for (int column = 0; column < sqlite3_column_count(stmt_); ++column) {
            names.emplace_back(sqlite3_column_name(stmt_, column));
        }
        return names;
    }

    bool fetch(data::Row& row) override {
        const int result = sqlite3_step(stmt_);
        if (result == SQLITE_DONE) {
            return false;
        }
        if (result != SQLITE_ROW) {
            check(result);
        }
        const int count = sqlite3_column_count(stmt_);
        row.assign(static_cast<std::size_t>(count), data::Cell{});
        for (int column = 0; column < count; ++column) {
            if (sqlite3_column_type(stmt_, column) != SQLITE_NULL) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
                row[static_cast<std::size_t>(column)].emplace(text, sqlite3_column_bytes(stmt_, column));
            }
        }
        return true;
    }

  private:
    int bindValue(int index, const std::string& name, const data::Variant& value) {
        using Kind = data::Variant::Kind;
        switch (value.kind()) {
        case Kind::Null:
            return sqlite3_bind_null(stmt_, index);
        case Kind::Integer:
            return sqlite3_bind_int64(stmt_, index, value.asInteger());
        case Kind::Double:
            return sqlite3_bind_double(stmt_, index, value.asDouble());
        case Kind::Boolean:
            return sqlite3_bind_int(stmt_, index, value.asBoolean() ? 1 : 0);
        case Kind::Date:
            return bindText(index, value.asDate().iso());
        case Kind::String:
            return bindText(index, value.asString());
        default:
            throw EDBEngineError("Parâmetro '" + name + "': valor do tipo " + value.kindName() +
                                 " não pode ser usado numa consulta.");
        }
    }

    int bindText(int index, const std::string& text) {
        return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }

    void check(int result) const {
        if (result != SQLITE_OK) {
            throw EDBEngineError(sqlite3_errmsg(db_));
        }
    }

    bool holdsStatement(const char* text) const {
        sqlite3_stmt* next = nullptr;
        check(sqlite3_prepare_v2(db_, text, -1, &next, nullptr));
        const bool found = next != nullptr;
        sqlite3_finalize(next);
        return found;
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace

SqliteDriver::SqliteDriver(const std::string& path) {
    const auto fail = [&](const std::string& message) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw EDBEngineError("Não foi possível abrir o banco de dados '" + path + "': " + message, message);
    };
    // No SQLITE_OPEN_CREATE: a mistyped path must not quietly become an empty database.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fail(db_ != nullptr ? sqlite3_errmsg(db_) : "sem memória");
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    // SQLite reads the file lazily; read its schema now so a file that is no database fails here.
    if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sqlite3_errmsg(db_));
    }
}

SqliteDriver::~SqliteDriver() {
    sqlite3_close(db_);
}

std::unique_ptr<Statement> SqliteDriver::prepare(const std::string& sql) {
    return std::make_unique<SqliteStatement>(db_, sql);
}

std::unique_ptr<Driver> openDriver(const std::string& driverName, const std::string& path) {
    if (driverName == "sqlite") {
        return std::make_unique<SqliteDriver>(path);
    }
    throw EDBEngineError("Não foi possível abrir o banco de dados '" + path + "': o driver '" + driverName +
                             "' não é suportado.",
                         "");
}

} // namespace dimesc::db
