#pragma once
// The PostgreSQL engine behind the driver interface, over libpq: a library of its own, loaded by
// openDriver the first time a connection names it.

#include <memory>
#include <string>

#include "platform/db/driver.h"
#include "platform/sql/postgres.h"

namespace dimesc::db {

class PostgresqlDriver : public Driver {
  public:
    // Connects with a libpq connection string or URI. The session is read-only: the screens only look up.
    explicit PostgresqlDriver(const std::string& connection);

    std::string dialect() const override { return "postgresql"; }
    std::unique_ptr<Statement> prepare(const std::string& sql) override;

  private:
    sql::PgHandle connection_;
};

// The connection named for a person: host, port, database and user, never the password.
std::string describeConnection(const std::string& connection);

// The library's file name and its one entry: a new driver connected as PostgresqlDriver is; failures
// leave it as exceptions.
inline constexpr const char* PostgresqlLibraryName = "libdimesc_postgresql.so";
inline constexpr const char* PostgresqlEntryName = "dimesc_open_postgresql_driver";
using OpenPostgresqlDriver = Driver* (*)(const std::string& connection);

} // namespace dimesc::db

extern "C" dimesc::db::Driver* dimesc_open_postgresql_driver(const std::string& connection);
