#pragma once
// The SQLite engine behind the driver interface.

#include <memory>
#include <string>

#include "platform/db/driver.h"
#include "platform/sql/sqlite.h"

namespace dimesc::db {

class SqliteDriver : public Driver {
  public:
    // Opens an existing database file; a missing file is an error, never a new empty database.
    explicit SqliteDriver(const std::string& path);

    std::string dialect() const override { return "sqlite"; }
    std::unique_ptr<Statement> prepare(const std::string& sql) override;

  private:
    sql::SqliteHandle db_;
};

} // namespace dimesc::db
