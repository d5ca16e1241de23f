/*
 * Runs lookup queries on a PostgreSQL server through libpq. A statement's text is first rewritten
 * from named to numbered parameters, bind then stores the values as text under those numbers, and
 * the first columnNames or fetch call sends it all and keeps the whole result for later reads.
 * Values must therefore be bound before either is called. Statements borrow the driver's
 * connection, so the driver has to outlive them.
 */
#include "platform/db/postgresql_driver.h"

#include <libpq-fe.h>

#include <cctype>
#include <optional>

#include "platform/db/db_error.h"
#include "platform/sql/postgres.h"

namespace dimesc::db {

namespace {

struct ConninfoFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The statement with its `:NAME` parameters numbered as `$1`, `$2`, ... in order of first use; a name
// used twice gets one number. Quoted text, quoted names and `::` casts are left as written.
struct NumberedSql {
    std::string text;
    std::vector<std::string> names; // names[k] is $k+1
    bool severalStatements = false;
    bool empty = true;
};

// One pass over the text: `a = :P_A or b = :p_a or c = :P_B` becomes `a = $1 or b = $1 or c = $2`,
// with names holding P_A and P_B.
NumberedSql numberParameters(const std::string& sql) {
    NumberedSql out;
    std::optional<char> quote;
    bool afterSemicolon = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // A doubled quote inside a literal, as in 'it''s', closes and reopens it at once, so the
        // rest of the literal is still copied untouched.
        if (quote) {
            out.text += c;
            if (c == *quote) {
                quote.reset();
            }
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) == 0 && c != ';') {
            out.empty = false;
            // Only something after a semicolon counts as a second statement: `SELECT 1;` passes,
            // `SELECT 1; SELECT 2` does not, and a text of blanks and semicolons stays empty.
            out.severalStatements = out.severalStatements || afterSemicolon;
        }
        if (c == ';') {
            afterSemicolon = true;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out.text += c;
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            out.text += "::";
            // Skipping the second colon keeps `::text` from being read as a parameter named text.
            ++i;
        } else if (c == ':' && i + 1 < sql.size() && isNameChar(sql[i + 1])) {
            std::size_t end = i + 1;
            while (end < sql.size() && isNameChar(sql[end])) {
                ++end;
            }
            const std::string name = sql.substr(i + 1, end - i - 1);
            std::size_t number = 0;
            while (number < out.names.size() && !data::sameName(out.names[number], name)) {
                ++number;
            }
            if (number == out.names.size()) {
                out.names.push_back(name);
            }
            out.text += "$" + std::to_string(number + 1);
            i = end - 1;
        } else {
            out.text += c;
        }
    }
    return out;
}

// Gives the text form sent to the server; nullopt stands for the database null. A boolean goes as
// 1 or 0, the same values the SQLite driver binds.
std::optional<std::string> textOf(const std::string& name, const data::Variant& value) {
    using Kind = data::Variant::Kind;
    switch (value.kind()) {
    case Kind::Null:
        return std::nullopt;
    case Kind::Integer:
    case Kind::Double:
    case Kind::String:
        return value.asString();
    case Kind::Boolean:
        return std::string(value.asBoolean() ? "1" : "0");
    case Kind::Date:
        return value.asDate().iso();
    default:
        throw EDBEngineError("Parâmetro '" + name + "': valor do tipo " + value.kindName() +
                             " não pode ser usado numa consulta.");
    }
}

class PostgresqlStatement : public Statement {
  public:
    // The text is checked before anything is sent, so an empty or multiple command fails in
    // prepare and not at the first read.
    PostgresqlStatement(PGconn* connection, const std::string& sql)
        : connection_(connection), sql_(numberParameters(sql)), values_(sql_.names.size()) {
        if (sql_.empty) {
            throw EDBEngineError("O comando SQL está vazio.");
        }
        // As on SQLite: a second statement would otherwise run, or be refused with another text.
        if (sql_.severalStatements) {
            throw EDBEngineError("O comando SQL contém mais de uma instrução.");
        }
    }

    void bind(const std::string& name, const data::Variant& value) override {
        for (std::size_t number = 0; number < sql_.names.size(); ++number) {
            if (data::sameName(sql_.names[number], name)) {
                // The loop ignores a name the statement does not use. Once the statement has run,
                // a new value no longer changes its rows.
                values_[number] = textOf(name, value);
            }
        }
    }

    std::vector<std::string> columnNames() const override {
        run();
        std::vector<std::string> names;
        for (int column = 0; column < PQnfields(result_.get()); ++column) {
            // Unquoted names come back folded to lower case; the screens read fields by their upper-case
            // names.
            std::string name = PQfname(result_.get(), column);
            for (char& c : name) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            names.push_back(std::move(name));
        }
        return names;
    }

    bool fetch(data::Row& row) override {
        run();
        if (next_ >= PQntuples(result_.get())) {
            return false;
        }
        const int count = PQnfields(result_.get());
        // Cells start empty and only non-null columns are filled, so a null stays distinct from an
        // empty string, which becomes a filled cell of length 0.
        row.assign(static_cast<std::size_t>(count), data::Cell{});
        for (int column = 0; column < count; ++column) {
            if (PQgetisnull(result_.get(), next_, column) == 0) {
                row[static_cast<std::size_t>(column)].emplace(PQgetvalue(result_.get(), next_, column),
                                                              PQgetlength(result_.get(), next_, column));
            }
        }
        ++next_;
        return true;
    }

  private:
    // The statement runs once, at the first read, with the values bound by then; its rows are read whole.
    void run() const {
        // Reading the names and then the rows must not run the statement twice. A failed run
        // leaves result_ empty, so another read would send it again.
        if (result_) {
            return;
        }
        std::vector<const char*> values;
        values.reserve(values_.size());
        for (const auto& value : values_) {
            // libpq takes a null pointer as SQL NULL, which is also what a parameter that was
            // never bound gets. The pointers borrow from values_, which must not change until the
            // call returns.
            values.push_back(value ? value->c_str() : nullptr);
        }
        // No parameter types are given, so the server infers them from the statement; the final 0
        // asks for results in text form.
        sql::PgResult result(PQexecParams(connection_, sql_.text.c_str(), static_cast<int>(values.size()),
                                          nullptr, values.data(), nullptr, nullptr, 0));
        if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            const std::string message = sql::postgresErrorText(connection_, result.get());
            throw EDBEngineError(message.empty() ? "O comando SQL não devolveu linhas." : message);
        }
        result_ = std::move(result);
    }

    PGconn* connection_;
    NumberedSql sql_;
    // Sized from sql_.names in the constructor, so this member must stay declared after sql_.
    std::vector<std::optional<std::string>> values_;
    // Mutable because columnNames is const and may be the read that runs the statement.
    mutable sql::PgResult result_;
    int next_ = 0;
};

} // namespace

PostgresqlDriver::PostgresqlDriver(const std::string& connection) {
    // Taken before connecting, so that the handler at the end can name the database without its
    // password.
    const std::string named = describeConnection(connection);
    try {
        char* parseError = nullptr;
        std::unique_ptr<PQconninfoOption, ConninfoFree> parsed(
            PQconninfoParse(connection.c_str(), &parseError));
        if (!parsed) {
            const std::string message = parseError != nullptr ? parseError : "texto de conexão inválido";
            PQfreemem(parseError);
            throw EDBEngineError("texto de conexão inválido: " + message);
        }
        try {
            connection_ = sql::connectPostgres(connection);
            // The screens only look up; a session that cannot write keeps it so whatever a query says.
            sql::checkedResult(
                connection_.get(),
                PQexec(connection_.get(), "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"), "");
        } catch (const sql::SqlError& e) {
            throw EDBEngineError(e.engineText());
        }
    } catch (const EDBEngineError& error) {
        throw EDBEngineError("Não foi possível abrir o banco de dados '" + named + "': " + error.what(),
                             error.databaseMessage());
    }
}

std::unique_ptr<Statement> PostgresqlDriver::prepare(const std::string& sql) {
    return std::make_unique<PostgresqlStatement>(connection_.get(), sql);
}

std::string describeConnection(const std::string& connection) {
    std::unique_ptr<PQconninfoOption, ConninfoFree> parsed(PQconninfoParse(connection.c_str(), nullptr));
    if (!parsed) {
        // A text that cannot be parsed is not echoed, since it may hold a password.
        return "postgresql";
    }
    std::string host, port, dbname, user;
    for (const PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
        const std::string keyword = option->keyword;
        const std::string value = option->val != nullptr ? option->val : "";
        if (keyword == "host" || keyword == "hostaddr") {
            // When both host and hostaddr are given, the first non-empty one in libpq's option
            // order is used.
            host = host.empty() ? value : host;
        } else if (keyword == "port") {
            port = value;
        } else if (keyword == "dbname") {
            dbname = value;
        } else if (keyword == "user") {
            user = value;
        }
    }
    // An absent user or port drops its @ or colon as well: host db1 and dbname loja alone give
    // db1/loja after the scheme.
    std::string named = "postgresql://" + (user.empty() ? "" : user + "@") + host;
    if (!port.empty()) {
        named += ":" + port;
    }
    return named + "/" + dbname;
}

} // namespace dimesc::db

extern "C" dimesc::db::Driver* dimesc_open_postgresql_driver(const std::string& connection) {
    return new dimesc::db::PostgresqlDriver(connection);
}
