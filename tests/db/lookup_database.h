#pragma once
// A real SQLite lookup database in a fresh temporary folder, and the export screen's four lookup
// queries declared the way the screen declares them.

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/db/query.h"

namespace dimesc::db::test_support {

// A fresh folder per test, removed afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Runs SQL on a database file, creating it if needed (test set-up only).
void execSql(const std::string& path, const std::string& sql);

// Creates the shared lookup tables with a few rows, stored out of code order:
//   IMPOSTONFE   03 IPI F, 01 ICMS E, 02 ISS M, 04 OUTRO null
//   EMPRESA      02 "Beta Ltda", 01 "Alfa d'Oeste"
//   INSCRESTAD   01/255, 01/100, 02/300
//   INSCRMUNICIP 01/M2, 01/M1, 02/M9
void createLookupDatabase(const std::string& path);

// The engines the database module runs on.
enum class Engine { Sqlite, Postgresql };
std::string driverName(Engine engine);
std::ostream& operator<<(std::ostream& out, Engine engine);

// A fresh, empty database of one engine for one test: a file in a temporary folder, or a database of
// its own in the test run's PostgreSQL cluster.
class LookupDatabase {
  public:
    explicit LookupDatabase(Engine engine);
    ~LookupDatabase();
    LookupDatabase(const LookupDatabase&) = delete;
    LookupDatabase& operator=(const LookupDatabase&) = delete;

    Engine engine() const { return engine_; }
    std::string driver() const { return driverName(engine_); }
    // What the database module opens: the file, or the connection URI.
    const std::string& target() const { return target_; }
    void exec(const std::string& sql);
    // The lookup tables and rows of createLookupDatabase.
    void create();

  private:
    struct Cluster;
    Engine engine_;
    TempDir dir_;
    std::unique_ptr<Cluster> cluster_;
    std::string target_;
};

// The four lookup queries of the export screen: fields, texts and settings as the screen has them.
void declareImposto(TADOIBQuery& query);
void declareEmpresa(TADOIBQuery& query);
void declareInscrEstad(TADOIBQuery& query);
void declareInscrMunicip(TADOIBQuery& query);

// Every row's value of one field, from the first row on.
std::vector<std::string> column(TADOIBQuery& query, const std::string& field);

} // namespace dimesc::db::test_support
