// The PostgreSQL engine (libpq): connections from a bounded pool per database, each keeping the
// statements it prepared, so a call pays for connecting and preparing only the first time.

#include <libpq-fe.h>
#include <poll.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/sql/postgres.h"
#include "server/storage/storage_engine.h"
#include "server/texts/texts.h"

namespace dimesc::server::engine {

namespace {

// How long a call waits for a free connection of a busy pool before it gives up.
constexpr std::chrono::seconds PoolWait{30};
// Prepared statements a connection keeps; past that it forgets them all and starts again.
constexpr std::size_t PreparedLimit = 128;
// Rows a query read in a transaction fetches at a time, so that its first rows are at hand long before
// its last ones have arrived. The next batch is asked for as soon as one arrives, so that the database
// finds it while the caller reads this one.
constexpr int FetchRows = 4096;

using Result = sql::PgResult;

} // namespace

// One open connection and what it has prepared.
struct Link {
    sql::PgHandle conn;
    std::unordered_map<std::string, std::string> prepared; // SQL -> statement name
    int nextName = 0;
};

namespace {

// The engine's failure in the server's words: a lost connection says so, whatever the call was doing.
Result checked(PGconn* conn, PGresult* raw, const std::string& database, const std::string& what) {
    try {
        return sql::checkedResult(conn, raw, what);
    } catch (const sql::SqlError& e) {
        if (e.kind() == StorageError::Kind::ConnectionLost) {
            throw StorageError(texts::databaseConnectionLost(database, e.engineText()), 0, e.kind(),
                               e.engineText());
        }
        throw;
    }
}

// `?N` and `?` become `$N`; quoted text, quoted names and comments are left as they are.
struct TranslatedSql {
    std::string text;
    int parameters = 0;
};

TranslatedSql translatePlaceholders(std::string_view sql) {
    TranslatedSql out;
    int sequential = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = sql.find(c, i + 1);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.text += sql.substr(i, stop - i);
            i = stop - 1;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const std::size_t end = sql.find('\n', i);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end;
            out.text += sql.substr(i, stop - i);
            i = stop - 1;
        } else if (c == '?') {
            std::size_t j = i + 1;
            while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') {
                ++j;
            }
            const int number =
                j > i + 1 ? std::stoi(std::string(sql.substr(i + 1, j - i - 1))) : ++sequential;
            out.parameters = std::max(out.parameters, number);
            out.text += '$' + std::to_string(number);
            i = j - 1;
        } else {
            out.text += c;
        }
    }
    return out;
}

} // namespace

// The connections of one database, at most size_ open at once.
class PostgresPool {
  public:
    PostgresPool(std::string uri, std::size_t size)
        : uri_(std::move(uri)), name_(displayName(uri_)), size_(size) {}

    const std::string& name() const { return name_; }
    std::size_t size() const { return size_; }

    // Connections taken by a call now.
    std::size_t inUse() {
        const std::lock_guard lock(mutex_);
        return open_ - idle_.size();
    }

    std::unique_ptr<Link> acquire() { return std::move(acquire(1).front()); }

    // `count` connections, all at once or none: a caller that held some while it waited for the rest
    // could wait for good on another doing the same.
    std::vector<std::unique_ptr<Link>> acquire(std::size_t count) {
        if (count > size_) {
            throw StorageError("cannot take " + std::to_string(count) +
                                   " connections at once from a pool of " + std::to_string(size_) +
                                   " (--db-pool)",
                               0);
        }
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + PoolWait;
        for (;;) {
            std::vector<std::unique_ptr<Link>> links;
            while (links.size() < count && !idle_.empty()) {
                std::unique_ptr<Link> link = std::move(idle_.back());
                idle_.pop_back();
                if (stillOpen(*link)) {
                    links.push_back(std::move(link));
                } else {
                    --open_;
                }
            }
            const std::size_t toOpen = count - links.size();
            if (open_ + toOpen <= size_) {
                open_ += toOpen;
                lock.unlock();
                return openMore(std::move(links), toOpen);
            }
            for (std::unique_ptr<Link>& link : links) {
                idle_.push_back(std::move(link));
            }
            // Once the pool's patience is out, the look just taken was the last.
            if (std::chrono::steady_clock::now() >= deadline) {
                throw StorageError(texts::busyDatabasePool(size_), 0);
            }
            freed_.wait_until(lock, deadline);
        }
    }

    // A connection that is still open and outside any transaction serves the next call; any other is
    // closed, so a broken one is never handed out again.
    void release(std::unique_ptr<Link> link) noexcept {
        const bool reusable = PQstatus(link->conn.get()) == CONNECTION_OK &&
                              PQtransactionStatus(link->conn.get()) == PQTRANS_IDLE;
        {
            const std::lock_guard lock(mutex_);
            if (reusable) {
                idle_.push_back(std::move(link));
            } else {
                --open_;
            }
        }
        // Every waiter looks: one that needs more connections than came free must not be the only
        // one woken while another, needing fewer, sleeps on.
        freed_.notify_all();
    }

  private:
    // Opens `count` connections counted in open_ already, beside `links`; on a failure every one of
    // them goes back.
    std::vector<std::unique_ptr<Link>> openMore(std::vector<std::unique_ptr<Link>> links, std::size_t count) {
        try {
            for (; count > 0; --count) {
                links.push_back(connect());
            }
            return links;
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                open_ -= count;
            }
            for (std::unique_ptr<Link>& link : links) {
                release(std::move(link));
            }
            freed_.notify_all();
            throw;
        }
    }

    std::unique_ptr<Link> connect() const {
        auto link = std::make_unique<Link>();
        try {
            link->conn = sql::connectPostgres(uri_);
        } catch (const sql::SqlError& e) {
            throw StorageError("cannot connect to database '" + name_ + "': " + e.what(), 0);
        }
        return link;
    }

    // An idle connection expects nothing from the server: anything to read is the server closing it
    // (a restart, a terminated backend), so it is not used again.
    static bool stillOpen(Link& link) {
        if (PQstatus(link.conn.get()) != CONNECTION_OK) {
            return false;
        }
        pollfd watched{PQsocket(link.conn.get()), POLLIN, 0};
        return poll(&watched, 1, 0) == 0;
    }

    std::string uri_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Link>> idle_;
    std::size_t open_ = 0;
    const std::size_t size_;
};

namespace {

class PgConnection;

class PgCursor : public Cursor {
  public:
    PgCursor(PgConnection& connection, std::string_view sql);

    void bindText(int index, std::string_view text) override { slot(index) = std::string(text); }
    void bindInteger(int index, std::int64_t value) override { slot(index) = std::to_string(value); }
    void bindNull(int index) override { slot(index).reset(); }

    ~PgCursor() override { closeCursor(); }

    bool step() override;

    void reset() override {
        closeCursor();
        result_.reset();
        row_ = -1;
        for (std::optional<std::string>& value : values_) {
            value.reset();
        }
    }

    std::string_view text(int column) const override {
        return {PQgetvalue(result_.get(), row_, column),
                static_cast<std::size_t>(PQgetlength(result_.get(), row_, column))};
    }

    std::int64_t integer(int column) const override {
        const std::string_view digits = text(column);
        std::int64_t value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return value;
    }

    bool isNull(int column) const override { return PQgetisnull(result_.get(), row_, column) == 1; }

    // Reads the answer to the batch asked for ahead, so that the connection is free for another
    // statement; the batch waits in aheadResult_ until the cursor reaches it.
    void receiveAhead() noexcept;

  private:
    std::optional<std::string>& slot(int index) {
        if (index < 1 || static_cast<std::size_t>(index) > values_.size()) {
            throw StorageError(
                "no parameter " + std::to_string(index) + " in statement (" + sql_.substr(0, 60) + ")", 0);
        }
        return values_[static_cast<std::size_t>(index - 1)];
    }

    void execute();
    void fetch();
    void askAhead();
    void closeCursor() noexcept;

    // The next batch of an open cursor: not asked for, asked for and on its way, or received.
    enum class Ahead { None, Asked, Received };

    PgConnection& connection_;
    std::string sql_;
    TranslatedSql translated_;
    bool select_ = false;
    std::string name_;
    std::vector<std::optional<std::string>> values_;
    std::string cursor_; // the open cursor's name; empty when the statement runs at once
    std::string fetchSql_;
    Result result_;
    Ahead ahead_ = Ahead::None;
    Result aheadResult_; // unchecked: its failure is reported when the cursor reaches it
    int row_ = -1;
};

class PgConnection : public Connection {
  public:
    PgConnection(std::shared_ptr<PostgresPool> pool, std::unique_ptr<Link> link)
        : pool_(std::move(pool)), link_(std::move(link)) {}
    ~PgConnection() override {
        settle();
        pool_->release(std::move(link_));
    }

    Engine engine() const override { return Engine::Postgres; }
    // The connection for a statement: a cursor's batch asked for ahead is read first.
    PGconn* conn() {
        settle();
        return link_->conn.get();
    }
    // The connection as it is, with a batch perhaps on its way.
    PGconn* handle() const { return link_->conn.get(); }
    // The cursor whose next batch is on its way, if any.
    void askedAhead(PgCursor* cursor) { ahead_ = cursor; }
    const std::string& name() const { return pool_->name(); }

    Result run(const std::string& sql) {
        Result result =
            checked(conn(), PQexec(conn(), sql.c_str()), name(), "SQL failed (" + sql.substr(0, 60) + ")");
        noteChanges(result.get());
        return result;
    }

    void exec(const std::string& sql) override { run(sql); }

    std::unique_ptr<Cursor> prepare(std::string_view sql) override {
        return std::make_unique<PgCursor>(*this, sql);
    }

    // The name of the prepared statement for sql, preparing it on first use.
    std::string preparedName(const std::string& sql, const TranslatedSql& translated) {
        if (const auto it = link_->prepared.find(sql); it != link_->prepared.end()) {
            return it->second;
        }
        if (link_->prepared.size() >= PreparedLimit) {
            run("DEALLOCATE ALL");
            link_->prepared.clear();
        }
        std::string statement = "s" + std::to_string(link_->nextName++);
        checked(conn(), PQprepare(conn(), statement.c_str(), translated.text.c_str(), 0, nullptr), name(),
                "cannot prepare statement (" + sql.substr(0, 60) + ")");
        link_->prepared.emplace(sql, statement);
        return statement;
    }

    std::string nextCursorName() { return "c" + std::to_string(link_->nextName++); }

    void noteChanges(const PGresult* result) {
        const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
        changes_ = tuples != nullptr && *tuples != '\0' ? std::atoi(tuples) : 0;
    }

    int changes() const override { return changes_; }

    std::int64_t lastInsertRowid() override {
        const Result result = run("SELECT lastval()");
        return std::stoll(PQgetvalue(result.get(), 0, 0));
    }

    bool hasTable(std::string_view table) override {
        const std::string text(table);
        const char* values[] = {text.c_str()};
        const Result result = checked(conn(),
                                      PQexecParams(conn(), "SELECT to_regclass($1::text) IS NOT NULL", 1,
                                                   nullptr, values, nullptr, nullptr, 0),
                                      name(), "cannot look for table " + text);
        return std::string_view(PQgetvalue(result.get(), 0, 0)) == "t";
    }

    void begin(Transaction::Kind kind) override {
        run(kind == Transaction::Kind::Write ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                             : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    }
    void commit() override { run("COMMIT"); }
    void rollback() noexcept override {
        if (PQstatus(conn()) == CONNECTION_OK) {
            PQclear(PQexec(conn(), "ROLLBACK"));
        }
    }

  private:
    void settle() noexcept {
        if (ahead_ != nullptr) {
            ahead_->receiveAhead();
        }
    }

    std::shared_ptr<PostgresPool> pool_;
    std::unique_ptr<Link> link_;
    int changes_ = 0;
    PgCursor* ahead_ = nullptr;
};

PgCursor::PgCursor(PgConnection& connection, std::string_view sql)
    : connection_(connection), sql_(sql), translated_(translatePlaceholders(sql)) {
    const std::size_t first = sql_.find_first_not_of(" \n\t(");
    select_ = first != std::string::npos &&
              (sql_.compare(first, 6, "SELECT") == 0 || sql_.compare(first, 6, "select") == 0);
    name_ = connection_.preparedName(sql_, translated_);
    values_.resize(static_cast<std::size_t>(translated_.parameters));
}

bool PgCursor::step() {
    if (!result_) {
        execute();
    }
    if (++row_ < PQntuples(result_.get())) {
        return true;
    }
    if (!cursor_.empty() && PQntuples(result_.get()) == FetchRows) {
        fetch();
        return ++row_ < PQntuples(result_.get());
    }
    return false;
}

void PgCursor::askAhead() {
    if (PQntuples(result_.get()) < FetchRows) {
        return; // the cursor has no more rows
    }
    // A batch that could not be asked for is fetched when it is reached, which reports why.
    if (PQsendQuery(connection_.handle(), fetchSql_.c_str()) == 1) {
        ahead_ = Ahead::Asked;
        connection_.askedAhead(this);
    }
}

void PgCursor::receiveAhead() noexcept {
    PGresult* first = nullptr;
    while (PGresult* next = PQgetResult(connection_.handle())) {
        if (first == nullptr) {
            first = next;
        } else {
            PQclear(next);
        }
    }
    aheadResult_.reset(first);
    ahead_ = Ahead::Received;
    connection_.askedAhead(nullptr);
}

// A query in a transaction goes through a cursor, read a batch at a time; anything else runs at once.
void PgCursor::execute() {
    std::vector<const char*> values;
    values.reserve(values_.size());
    for (const std::optional<std::string>& value : values_) {
        values.push_back(value ? value->c_str() : nullptr);
    }
    PGconn* conn = connection_.conn();
    const std::string what = "statement failed (" + sql_.substr(0, 60) + ")";
    if (select_ && PQtransactionStatus(conn) == PQTRANS_INTRANS) {
        const std::string cursor = connection_.nextCursorName();
        const std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + translated_.text;
        checked(conn,
                PQexecParams(conn, declare.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                             nullptr, nullptr, 0),
                connection_.name(), what);
        cursor_ = cursor;
        fetchSql_ = "FETCH " + std::to_string(FetchRows) + " FROM " + cursor_;
        fetch();
        return;
    }
    result_ = checked(conn,
                      PQexecPrepared(conn, name_.c_str(), static_cast<int>(values.size()), values.data(),
                                     nullptr, nullptr, 0),
                      connection_.name(), what);
    connection_.noteChanges(result_.get());
}

void PgCursor::fetch() {
    if (ahead_ == Ahead::None) {
        result_ = connection_.run(fetchSql_);
    } else {
        if (ahead_ == Ahead::Asked) {
            receiveAhead();
        }
        ahead_ = Ahead::None;
        result_ = checked(connection_.handle(), aheadResult_.release(), connection_.name(),
                          "SQL failed (" + fetchSql_ + ")");
    }
    row_ = -1;
    askAhead();
}

void PgCursor::closeCursor() noexcept {
    if (ahead_ == Ahead::Asked) {
        receiveAhead();
    }
    ahead_ = Ahead::None;
    aheadResult_.reset();
    if (!cursor_.empty() && PQtransactionStatus(connection_.conn()) == PQTRANS_INTRANS) {
        PQclear(PQexec(connection_.conn(), ("CLOSE " + cursor_).c_str()));
    }
    cursor_.clear();
}

} // namespace

std::shared_ptr<PostgresPool> makePostgresPool(const std::string& uri, std::size_t size) {
    return std::make_shared<PostgresPool>(uri, size);
}

PoolUse postgresPoolUse(PostgresPool& pool) {
    return {pool.inUse(), pool.size()};
}

std::unique_ptr<Connection> openPostgres(const std::shared_ptr<PostgresPool>& pool) {
    return std::make_unique<PgConnection>(pool, pool->acquire());
}

std::vector<std::unique_ptr<Connection>> openPostgresTogether(const std::shared_ptr<PostgresPool>& pool,
                                                              std::size_t count) {
    std::vector<std::unique_ptr<Connection>> connections;
    for (std::unique_ptr<Link>& link : pool->acquire(count)) {
        connections.push_back(std::make_unique<PgConnection>(pool, std::move(link)));
    }
    return connections;
}

std::string exportSnapshot(Connection& connection) {
    auto& pg = dynamic_cast<PgConnection&>(connection);
    const Result result = pg.run("SELECT pg_export_snapshot()");
    return PQgetvalue(result.get(), 0, 0);
}

void importSnapshot(Connection& connection, const std::string& id) {
    auto& pg = dynamic_cast<PgConnection&>(connection);
    // The id is the server's own answer to pg_export_snapshot(); it is quoted all the same.
    char* quoted = PQescapeLiteral(pg.conn(), id.c_str(), id.size());
    if (quoted == nullptr) {
        throw StorageError("cannot quote snapshot id", 0);
    }
    const std::string sql = std::string("SET TRANSACTION SNAPSHOT ") + quoted;
    PQfreemem(quoted);
    pg.run(sql);
}

} // namespace dimesc::server::engine
