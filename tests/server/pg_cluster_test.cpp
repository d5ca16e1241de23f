// The test cluster gives each test a database of its own, gone once the test is done.

#include <gtest/gtest.h>

#include "tests/support/pg_cluster.h"

namespace {

using dimesc::testing::PgDatabase;
using dimesc::testing::pg_detail::Connection;

int databasesNamed(const std::string& adminUri, const std::string& name) {
    Connection admin(adminUri);
    PGresult* result =
        PQexec(admin.conn, ("SELECT COUNT(*) FROM pg_database WHERE datname = '" + name + "'").c_str());
    const int count = std::stoi(PQgetvalue(result, 0, 0));
    PQclear(result);
    return count;
}

TEST(PgCluster, EachTestGetsAnEmptyDatabaseOfItsOwnDroppedAfter) {
    std::string name;
    std::string admin;
    {
        PgDatabase first;
        PgDatabase second;
        EXPECT_NE(first.uri(), second.uri());
        Connection(first.uri()).exec("CREATE TABLE T (A TEXT)");
        Connection(second.uri()).exec("CREATE TABLE T (A TEXT)"); // not there yet in the second
        name = first.name();
        admin = first.adminUri();
        EXPECT_EQ(databasesNamed(admin, name), 1);
    }
    EXPECT_EQ(databasesNamed(admin, name), 0);
}

} // namespace
