// The storage layer on each engine: the same SQL, the same answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "server/storage/storage.h"
#include "tests/server/server_fixture.h"

namespace dimesc::server::testing {
namespace {

TEST(StorageNames, ADatabaseIsShownWithoutItsPassword) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/srv/dimesc.db", "/srv/dimesc.db"},
        {"postgresql://dimesc@db.local/dimesc", "postgresql://dimesc@db.local/dimesc"},
        {"postgresql://dimesc:s3gr3d0@db.local:5432/dimesc", "postgresql://dimesc@db.local:5432/dimesc"},
        {"postgres://dimesc:a:b@db.local/dimesc", "postgres://dimesc@db.local/dimesc"},
        {"postgresql://db.local/dimesc?password=s3gr3d0", "postgresql://db.local/dimesc"},
        {"postgresql://db.local/dimesc?sslmode=require&password=s3gr3d0&connect_timeout=5",
         "postgresql://db.local/dimesc?sslmode=require&connect_timeout=5"},
    };
    for (const auto& [given, shown] : cases) {
        EXPECT_EQ(displayName(given), shown);
    }
    EXPECT_EQ(engineOf("postgresql://x/y"), Engine::Postgres);
    EXPECT_EQ(engineOf("dimesc.db"), Engine::Sqlite);
}

// Every connection that maps the file adds the pages it read to the process's resident memory, once per
// connection; a snapshot of several readers scanning a large table would hold it several times over.
bool mapsFile(const std::filesystem::path& file) {
    std::ifstream maps("/proc/self/maps");
    const std::string name = std::filesystem::canonical(file).string();
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) {
            return true;
        }
    }
    return false;
}

TEST(SqliteSnapshot, ReadersScanThroughTheFileNotAMapOfIt) {
    TempDir dir;
    const std::string path = (dir.path() / "scan.db").string();
    {
        Database db(path, Database::Mode::Create);
        db.exec("CREATE TABLE T (K INTEGER PRIMARY KEY, V TEXT)");
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO T SELECT i, printf('%.200c', 'x') FROM n");
    }
    const DatabaseSource source(path);
    SharedSnapshot snapshot(source, 3);
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        Statement scan(snapshot.connection(i), "SELECT SUM(LENGTH(V)) FROM T");
        ASSERT_TRUE(scan.step());
        EXPECT_EQ(scan.integer(0), 2000 * 200);
    }
    EXPECT_FALSE(mapsFile(path));
}

class StorageTest : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override {
        Database db(dbPath, Database::Mode::Create);
        db.exec("CREATE TABLE T (K TEXT PRIMARY KEY, V TEXT, N BIGINT)");
    }

    TempDir dir;
    EngineDatabase database{GetParam(), dir};
    std::string dbPath = database.path();
};

TEST_P(StorageTest, ParametersBindByPositionAndQuotedTextIsLeftAlone) {
    Database db(dbPath);
    Statement insert(db, "INSERT INTO T (K, V, N) VALUES (?, ?, ?)");
    insert.bind(1, "a").bind(2, "it's ?1").bind(3, std::int64_t{-5000000000});
    insert.run();
    EXPECT_EQ(db.changes(), 1);
    insert.reset();
    insert.bind(1, "b").bindNull(2).bind(3, std::int64_t{7});
    insert.run();

    Statement select(db, "SELECT K, V, N, '?' || '-' FROM T WHERE K = ?2 OR K = ?1 ORDER BY K");
    select.bind(1, "b").bind(2, "a");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.text(0), "a");
    EXPECT_EQ(select.text(1), "it's ?1");
    EXPECT_EQ(select.integer(2), -5000000000);
    EXPECT_EQ(select.text(3), "?-");
    ASSERT_TRUE(select.step());
    EXPECT_TRUE(select.isNull(1));
    EXPECT_FALSE(select.step());
}

TEST_P(StorageTest, AnUncommittedTransactionLeavesNothingBehind) {
    Database db(dbPath);
    {
        Transaction tx(db, Transaction::Kind::Write);
        db.exec("INSERT INTO T (K) VALUES ('x')");
    }
    Statement count(db, "SELECT COUNT(*) FROM T");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.integer(0), 0);
}

TEST_P(StorageTest, AMissingTableGetsTheEnginesMessage) {
    Database db(dbPath);
    EXPECT_FALSE(db.hasTable("NENHUMA"));
    EXPECT_TRUE(db.hasTable("T"));
    try {
        Statement stmt(db, "SELECT * FROM NENHUMA");
        stmt.step();
        ADD_FAILURE() << "a missing table was read";
    } catch (const StorageError& e) {
        EXPECT_NE(
            std::string(e.what()).find(GetParam() == Engine::Postgres ? "does not exist" : "no such table"),
            std::string::npos)
            << e.what();
    }
}

// Rows of a query in a transaction arrive in batches, the next one asked for while the last is read:
// two such queries read in turn, with statements between their rows and one left half read, each get
// every row in order and leave the connection fit for the commit.
TEST_P(StorageTest, QueriesReadInTurnInATransactionEachGetAllTheirRows) {
    constexpr std::int64_t Rows = 10000; // a few batches
    Database db(dbPath);
    Transaction tx(db, Transaction::Kind::Write);
    db.exec("INSERT INTO T (K, N) WITH RECURSIVE S(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM S WHERE I < " +
            std::to_string(Rows) + ") SELECT CAST(I AS TEXT), I FROM S");
    Statement up(db, "SELECT N FROM T ORDER BY N");
    Statement down(db, "SELECT N FROM T ORDER BY N DESC");
    Statement count(db, "SELECT COUNT(*) FROM T");
    std::optional<Statement> abandoned;
    abandoned.emplace(db, "SELECT K FROM T");
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(abandoned->step());
    }
    for (std::int64_t n = 1; n <= Rows; ++n) {
        ASSERT_TRUE(up.step());
        ASSERT_TRUE(down.step());
        ASSERT_EQ(up.integer(0), n);
        ASSERT_EQ(down.integer(0), Rows + 1 - n);
        if (n % 3000 == 0) {
            db.exec("UPDATE T SET V = 'x' WHERE N = " + std::to_string(n));
            count.reset();
            ASSERT_TRUE(count.step());
            EXPECT_EQ(count.integer(0), Rows);
        }
        if (n == 6000) {
            abandoned.reset();
        }
    }
    EXPECT_FALSE(up.step());
    EXPECT_FALSE(down.step());
    tx.commit();
    Statement updated(db, "SELECT COUNT(*) FROM T WHERE V = 'x'");
    ASSERT_TRUE(updated.step());
    EXPECT_EQ(updated.integer(0), Rows / 3000);
}

// More snapshots of several connections at once than the pool can hold together, beside calls of one
// connection: each takes its connections whole or waits holding none, so none waits for good on another
// that holds part of them, and a connection let go wakes whoever it can serve.
TEST_P(StorageTest, SnapshotsMoreThanThePoolHoldsAtOnceAllGetTheirTurn) {
    const DatabaseSource source(dbPath, {.postgresPoolSize = 4});
    constexpr int Builds = 8;
    std::vector<std::string> failures(Builds);
    std::vector<std::thread> threads;
    for (int b = 0; b < Builds; ++b) {
        threads.emplace_back([&, b] {
            try {
                for (int i = 0; i < 5; ++i) {
                    std::optional<SharedSnapshot> snapshot;
                    std::optional<Database> single;
                    if (b % 2 == 0) {
                        snapshot.emplace(source, 3); // with its writer, the whole pool
                    } else {
                        single.emplace(source);
                    }
                    Statement count(snapshot ? snapshot->connection(2) : *single, "SELECT COUNT(*) FROM T");
                    count.step();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            } catch (const std::exception& e) {
                failures[static_cast<std::size_t>(b)] = e.what();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<std::string>(Builds));
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageTest, allEngines(), engineName);

} // namespace
} // namespace dimesc::server::testing
