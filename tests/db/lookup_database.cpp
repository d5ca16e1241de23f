/*
 * Builds the databases that the query tests run on and declares the lookup queries they open.
 * SQLite set-up goes through execSql and PostgreSQL set-up through libpq; both connect anew for
 * each call, so only the database itself carries over from one call to the next. Both engines
 * receive the same table script. A LookupDatabase starts empty, so create() must run before a
 * declared query can open. The declare functions only configure a query; binding it, setting its
 * parameters and opening it are left to the caller.
 */
#include "lookup_database.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <stdexcept>

#include "support/pg_cluster.h"

namespace dimesc::db::test_support {

TempDir::TempDir() {
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer, and pattern holds the
    // real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "dimesc-db-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void execSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it still has to be
        // closed; closing null does nothing.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The text is copied before it is freed, and both resources are released before the result is
    // checked, so the throw below leaks neither.
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (result != SQLITE_OK) {
        throw std::runtime_error("set-up SQL failed: " + message);
    }
}

namespace {

// Rows are inserted out of code order so that a sorted result can only come from ORDER BY.
// PostgreSQL folds these unquoted names to lower case.
const char* const LookupTablesSql = R"(
        CREATE TABLE IMPOSTONFE (CDIMPOSTONFE TEXT PRIMARY KEY, SGIMPOSTONFE TEXT, IDORGARRECADNFE TEXT);
        CREATE TABLE EMPRESA (CDEMPRESA TEXT PRIMARY KEY, NMEMPRESA TEXT);
        CREATE TABLE INSCRESTAD (CDEMPRESA TEXT, CDINSCESTA TEXT, NRINSJURIEST TEXT, SGESTADO TEXT,
                                 PRIMARY KEY (CDEMPRESA, CDINSCESTA));
        CREATE TABLE INSCRMUNICIP (CDEMPRESA TEXT, CDINSCMUNI TEXT, PRIMARY KEY (CDEMPRESA, CDINSCMUNI));
        INSERT INTO IMPOSTONFE VALUES ('03', 'IPI', 'F'), ('01', 'ICMS', 'E'), ('02', 'ISS', 'M'),
                                      ('04', 'OUTRO', NULL);
        INSERT INTO EMPRESA VALUES ('02', 'Beta Ltda'), ('01', 'Alfa d''Oeste');
        INSERT INTO INSCRESTAD VALUES ('01', '255', '12.345.678/0001-90', 'SC'),
                                      ('01', '100', NULL, 'SC'), ('02', '300', NULL, 'PR');
        INSERT INTO INSCRMUNICIP VALUES ('01', 'M2'), ('01', 'M1'), ('02', 'M9');
    )";

} // namespace

void createLookupDatabase(const std::string& path) {
    execSql(path, LookupTablesSql);
}

std::string driverName(Engine engine) {
    return engine == Engine::Sqlite ? "sqlite" : "postgresql";
}

std::ostream& operator<<(std::ostream& out, Engine engine) {
    return out << driverName(engine);
}

// Defined here so that the header needs only a forward declaration and not pg_cluster.h.
struct LookupDatabase::Cluster {
    dimesc::testing::PgDatabase database;
};

LookupDatabase::LookupDatabase(Engine engine) : engine_(engine) {
    if (engine == Engine::Sqlite) {
        target_ = dir_.file("lookup.db");
        // Touches no table: it makes execSql open the path now, so a bad path fails here and the
        // database stays empty.
        execSql(target_, "SELECT 1");
    } else {
        cluster_ = std::make_unique<Cluster>();
        target_ = cluster_->database.uri();
    }
}

// Defaulted here, where Cluster is complete, because unique_ptr needs the full type to delete it.
LookupDatabase::~LookupDatabase() = default;

void LookupDatabase::exec(const std::string& sql) {
    if (engine_ == Engine::Sqlite) {
        execSql(target_, sql);
        return;
    }
    // The result is declared after the connection and is therefore cleared first. A failed
    // connection needs no check of its own: PQexec then returns null, whose status is a fatal
    // error.
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(target_.c_str()), &PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()), &PQclear);
    // For a script of several statements PQexec returns the last result, or that of the statement
    // that failed. PGRES_TUPLES_OK admits set-up text ending in a SELECT.
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK && PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        throw std::runtime_error("set-up SQL failed: " + std::string(PQresultErrorMessage(result.get())));
    }
}

void LookupDatabase::create() {
    exec(LookupTablesSql);
}

namespace {

void lookupSettings(TADOIBQuery& query) {
    query.setLockType(ltReadOnly);
    query.setCursorLocation(clUseClient);
    query.setCursorType(ctKeyset);
}

} // namespace

// P_TIMPOSTO set to 'T' lists the whole table; null makes that comparison unknown, leaving the
// code to decide. With P_IMPOSTO '02' and a null switch, only row 02 remains.
void declareImposto(TADOIBQuery& query) {
    lookupSettings(query);
    query.SQL().Add("SELECT CDIMPOSTONFE, SGIMPOSTONFE, IDORGARRECADNFE");
    query.SQL().Add("FROM IMPOSTONFE");
    query.SQL().Add("WHERE (CDIMPOSTONFE = :P_IMPOSTO OR :P_TIMPOSTO = 'T')");
    query.SQL().Add("ORDER BY CDIMPOSTONFE");
    query.SQL().Add(" ");
    query.addField("CDIMPOSTONFE", 2, "Código");
    query.addField("SGIMPOSTONFE", 10, "Sigla");
    query.addField("IDORGARRECADNFE", 1, "", false);
}

void declareEmpresa(TADOIBQuery& query) {
    lookupSettings(query);
    query.setSQL({"SELECT CDEMPRESA, NMEMPRESA", "FROM EMPRESA",
                  "WHERE (CDEMPRESA = :P_EMPRESA OR :P_TEMPRESA = 'T')", "ORDER BY CDEMPRESA"});
    query.addField("CDEMPRESA", 2, "Código", true, true);
    query.addField("NMEMPRESA", 40, "Nome");
}

// The company condition stands outside the parentheses, so 'T' widens the list only within one
// company. Since AND binds tighter than OR, dropping them would let 'T' return other companies'
// rows.
void declareInscrEstad(TADOIBQuery& query) {
    lookupSettings(query);
    query.setSQL({"SELECT CDEMPRESA, CDINSCESTA, NRINSJURIEST, SGESTADO", "FROM INSCRESTAD",
                  "WHERE CDEMPRESA   = :P_EMPRESA AND",
                  "      (CDINSCESTA = :P_INSCESTA OR :P_TINSCESTA = 'T')", "ORDER BY CDINSCESTA", " "});
    query.addField("CDEMPRESA", 2, "", false, true);
    query.addField("CDINSCESTA", 16, "Código", true, true);
    query.addField("NRINSJURIEST", 20, "", false);
    query.addField("SGESTADO", 2, "Estado");
}

// Has no ORDER BY, so callers must not rely on the order of the rows.
void declareInscrMunicip(TADOIBQuery& query) {
    lookupSettings(query);
    query.setSQL({"SELECT CDINSCMUNI", "FROM INSCRMUNICIP", "WHERE (CDEMPRESA      = :P_EMPRESA) AND",
                  "      (CDINSCMUNI = :P_INSCMUNI OR :P_TINSCMUNI = 'T')", ""});
    query.addField("CDINSCMUNI", 16, "Código", true, true);
}

std::vector<std::string> column(TADOIBQuery& query, const std::string& field) {
    std::vector<std::string> values;
    // Starts from the first row wherever the cursor was and ends there too; the caller's position
    // is not kept. A null value comes back as "".
    for (query.First(); !query.Eof(); query.Next()) {
        values.push_back(query.FieldByName(field).AsString());
    }
    query.First();
    return values;
}

} // namespace dimesc::db::test_support
