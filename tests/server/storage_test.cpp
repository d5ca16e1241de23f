// The storage layer on each engine: the same SQL, the same answers.

#include <gtest/gtest.h>

#include "server/storage.h"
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

INSTANTIATE_TEST_SUITE_P(Engines, StorageTest, allEngines(), engineName);

} // namespace
} // namespace dimesc::server::testing
