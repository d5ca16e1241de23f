#include "server/storage/storage.h"

#include <algorithm>

#include "server/storage/storage_engine.h"

namespace dimesc::server {

Engine engineOf(std::string_view database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://") ? Engine::Postgres
                                                                                        : Engine::Sqlite;
}

// postgresql://user:secret@host/db?password=secret -> postgresql://user@host/db
std::string displayName(std::string_view database) {
    if (engineOf(database) != Engine::Postgres) {
        return std::string(database);
    }
    std::string name(database);
    const std::size_t authority = name.find("://") + 3;
    const std::size_t hostEnd = name.find_first_of("/?", authority);
    const std::size_t at = name.rfind('@', hostEnd == std::string::npos ? name.size() : hostEnd);
    if (at != std::string::npos && at >= authority) {
        const std::size_t colon = name.find(':', authority);
        if (colon != std::string::npos && colon < at) {
            name.erase(colon, at - colon);
        }
    }
    const std::size_t query = name.find('?');
    if (query != std::string::npos) {
        std::string kept;
        std::size_t start = query + 1;
        while (start <= name.size()) {
            std::size_t end = name.find('&', start);
            if (end == std::string::npos) {
                end = name.size();
            }
            const std::string pair = name.substr(start, end - start);
            if (!pair.starts_with("password=") && !pair.empty()) {
                kept += (kept.empty() ? "" : "&") + pair;
            }
            start = end + 1;
        }
        name.erase(query);
        if (!kept.empty()) {
            name += "?" + kept;
        }
    }
    return name;
}

DatabaseSource::DatabaseSource(std::string path, StorageSettings settings) : path_(std::move(path)) {
    if (engine() == Engine::Postgres) {
        pool_ = engine::makePostgresPool(path_, std::max<std::size_t>(settings.postgresPoolSize, 1));
    }
}

PoolUse DatabaseSource::poolUse() const {
    return pool_ ? engine::postgresPoolUse(*pool_) : PoolUse{};
}

std::unique_ptr<engine::Connection> DatabaseSource::connect(OpenMode mode) const {
    return pool_ ? engine::openPostgres(pool_) : engine::openSqlite(path_, mode);
}

std::vector<std::unique_ptr<engine::Connection>> DatabaseSource::connectTogether(std::size_t count) const {
    if (pool_) {
        // Taken together: snapshots that each held part of the pool while waiting for the rest would
        // wait for one another until the pool's patience ran out.
        return engine::openPostgresTogether(pool_, count);
    }
    std::vector<std::unique_ptr<engine::Connection>> connections;
    for (std::size_t i = 0; i < count; ++i) {
        connections.push_back(engine::openSqlite(path_, OpenMode::OpenExisting));
    }
    return connections;
}

// A source of one connection: its pool goes when the connection goes back to it.
Database::Database(const std::string& path, Mode mode)
    : name_(displayName(path)), connection_(DatabaseSource(path, {1}).connect(mode)) {}

Database::Database(const DatabaseSource& source)
    : name_(displayName(source.path())), connection_(source.connect()) {}

Database::Database(std::unique_ptr<engine::Connection> connection, const std::string& path)
    : name_(displayName(path)), connection_(std::move(connection)) {}

Database::~Database() = default;

void Database::exec(const std::string& sql) {
    connection_->exec(sql);
}

int Database::changes() const {
    return connection_->changes();
}

std::int64_t Database::lastInsertRowid() {
    return connection_->lastInsertRowid();
}

bool Database::hasTable(std::string_view name) {
    return connection_->hasTable(name);
}

Engine Database::engine() const {
    return connection_->engine();
}

Statement::Statement(Database& db, std::string_view sql) : cursor_(db.connection().prepare(sql)) {}

Statement::~Statement() = default;

Statement& Statement::bind(int index, std::string_view text) {
    cursor_->bindText(index, text);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    cursor_->bindInteger(index, value);
    return *this;
}

Statement& Statement::bindNull(int index) {
    cursor_->bindNull(index);
    return *this;
}

bool Statement::step() {
    return cursor_->step();
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    cursor_->reset();
}

std::string_view Statement::text(int column) const {
    return cursor_->text(column);
}

std::int64_t Statement::integer(int column) const {
    return cursor_->integer(column);
}

bool Statement::isNull(int column) const {
    return cursor_->isNull(column);
}

Transaction::Transaction(Database& db, Kind kind) : db_(db) {
    db_.connection().begin(kind);
}

Transaction::~Transaction() {
    if (open_) {
        db_.connection().rollback();
    }
}

void Transaction::commit() {
    db_.connection().commit();
    open_ = false;
}

SharedSnapshot::Reader::Reader(std::unique_ptr<engine::Connection> connection, const std::string& path)
    : db(std::move(connection), path), tx(db, Transaction::Kind::Read) {}

SharedSnapshot::SharedSnapshot(const DatabaseSource& source, std::size_t readers) {
    std::vector<std::unique_ptr<engine::Connection>> opened = source.connectTogether(readers + 1);
    writer_ = std::make_unique<Database>(std::move(opened.back()), source.path());
    opened.pop_back();
    if (source.engine() == Engine::Postgres) {
        for (std::unique_ptr<engine::Connection>& connection : opened) {
            readers_.push_back(std::make_unique<Reader>(std::move(connection), source.path()));
        }
        const std::string id = engine::exportSnapshot(readers_.front()->db.connection());
        for (std::size_t i = 1; i < readers_.size(); ++i) {
            engine::importSnapshot(readers_[i]->db.connection(), id);
        }
        return;
    }
    const Transaction noCommitsMeanwhile(*writer_, Transaction::Kind::Write);
    for (std::unique_ptr<engine::Connection>& connection : opened) {
        readers_.push_back(std::make_unique<Reader>(std::move(connection), source.path()));
    }
}

} // namespace dimesc::server
