/*
 * Maps a driver name, matched exactly and in lower case, to a driver built from the path; any
 * other name raises EDBEngineError with an empty engine message, as no engine was reached.
 */
#include "platform/db/driver.h"

#include "platform/db/db_error.h"
#include "platform/db/postgresql_driver.h"
#include "platform/db/sqlite_driver.h"

namespace dimesc::db {

std::unique_ptr<Driver> openDriver(const std::string& driverName, const std::string& path) {
    if (driverName == "sqlite") {
        return std::make_unique<SqliteDriver>(path);
    }
    if (driverName == "postgresql") {
        return std::make_unique<PostgresqlDriver>(path);
    }
    throw EDBEngineError("Não foi possível abrir o banco de dados '" + path + "': o driver '" + driverName +
                             "' não é suportado.",
                         "");
}

} // namespace dimesc::db
