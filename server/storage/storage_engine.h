#pragma once
// What each storage engine provides behind Database, Statement and Transaction (server/storage.h).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/storage/storage.h"

namespace dimesc::server::engine {

class Cursor {
  public:
    virtual ~Cursor() = default;
    virtual void bindText(int index, std::string_view text) = 0;
    virtual void bindInteger(int index, std::int64_t value) = 0;
    virtual void bindNull(int index) = 0;
    virtual bool step() = 0;
    virtual void reset() = 0;
    virtual std::string_view text(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual bool isNull(int column) const = 0;
};

class Connection {
  public:
    virtual ~Connection() = default;
    virtual Engine engine() const = 0;
    virtual void exec(const std::string& sql) = 0;
    virtual std::unique_ptr<Cursor> prepare(std::string_view sql) = 0;
    virtual int changes() const = 0;
    virtual std::int64_t lastInsertRowid() = 0;
    virtual bool hasTable(std::string_view name) = 0;
    virtual void begin(Transaction::Kind kind) = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
};

std::unique_ptr<Connection> openSqlite(const std::string& path, Database::Mode mode);

// The connections of one database, at most `size` open at once.
std::shared_ptr<PostgresPool> makePostgresPool(const std::string& uri, std::size_t size);
std::unique_ptr<Connection> openPostgres(const std::shared_ptr<PostgresPool>& pool);
// `count` connections of the pool, taken all at once (waiting while the pool has fewer free).
std::vector<std::unique_ptr<Connection>> openPostgresTogether(const std::shared_ptr<PostgresPool>& pool,
                                                              std::size_t count);

// Where the snapshot's first reader exports its snapshot and the others import it (PostgreSQL only).
std::string exportSnapshot(Connection& connection);
void importSnapshot(Connection& connection, const std::string& id);

} // namespace dimesc::server::engine
