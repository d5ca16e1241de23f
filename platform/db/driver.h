#pragma once
// What the database module needs of a database engine: a prepared statement with parameters bound by
// name, and rows of text cells. SQLite is built in; another engine comes in behind the same interface.

#include <memory>
#include <string>
#include <vector>

#include "platform/data/variant.h"

namespace dimesc::db {

class Statement {
  public:
    virtual ~Statement() = default;

    // Binds every occurrence of the named parameter (without the colon; case does not matter). The
    // value travels to the engine as a value, never as SQL text.
    virtual void bind(const std::string& name, const data::Variant& value) = 0;

    virtual std::vector<std::string> columnNames() const = 0;

    // Runs the statement on to its next row; false when there is none left.
    virtual bool fetch(data::Row& row) = 0;
};

class Driver {
  public:
    virtual ~Driver() = default;

    // "sqlite", "postgresql": chooses a query's per-dialect text.
    virtual std::string dialect() const = 0;

    virtual std::unique_ptr<Statement> prepare(const std::string& sql) = 0;
};

// Opens the database at `path` with the driver named in the host's settings. Raises EDBEngineError
// "Não foi possível abrir o banco de dados 'x': ..." when it cannot be opened and read.
std::unique_ptr<Driver> openDriver(const std::string& driverName, const std::string& path);

} // namespace dimesc::db
