#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lookup_database.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "support/pg_cluster.h"

namespace dimesc::db {
namespace {

using test_support::createLookupDatabase;
using test_support::TempDir;
using ::testing::StartsWith;

struct OpenFailureCase {
    std::string label;
    std::string driver;
    // Prepares what lies at the path; nothing for a missing file.
    std::function<void(const std::string& path)> prepare;
};

std::ostream& operator<<(std::ostream& out, const OpenFailureCase& c) {
    return out << c.label;
}

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, IsAClearErrorAndLeavesTheModuleClosed) {
    TempDir dir;
    const std::string path = dir.file("dados.db");
    if (GetParam().prepare) {
        GetParam().prepare(path);
    }
    TdtmDBGeral module;
    try {
        module.open(GetParam().driver, path);
        FAIL() << "opened";
    } catch (const EDBEngineError& error) {
        EXPECT_THAT(error.what(), StartsWith("Não foi possível abrir o banco de dados '" + path + "': "));
    }
    EXPECT_FALSE(module.isOpen());
    EXPECT_EQ(module.dialect(), "");
    if (!GetParam().prepare) {
        EXPECT_FALSE(std::filesystem::exists(path)) << "a missing database must not be created";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenFailureTest,
    ::testing::Values(OpenFailureCase{"missing", "sqlite", nullptr},
                      OpenFailureCase{
                          "directory", "sqlite",
                          [](const std::string& path) { std::filesystem::create_directory(path); }},
                      OpenFailureCase{"not_a_database", "sqlite",
                                      [](const std::string& path) {
                                          std::ofstream(path)
                                              << "isto não é um banco de dados, apenas texto\n"
                                              << std::string(4096, 'x');
                                      }},
                      OpenFailureCase{"unknown_driver", "nosuchdriver", createLookupDatabase}),
    [](const auto& testInfo) { return testInfo.param.label; });

TEST(DatabaseModuleTest, FailedReopenKeepsTheOpenDatabase) {
    TempDir dir;
    createLookupDatabase(dir.file("lookup.db"));
    TdtmDBGeral module;
    module.open("sqlite", dir.file("lookup.db"));
    EXPECT_EQ(module.dialect(), "sqlite");

    EXPECT_THROW(module.open("sqlite", dir.file("outro.db")), EDBEngineError);
    ASSERT_TRUE(module.isOpen());
    EXPECT_EQ(module.path(), dir.file("lookup.db"));
    TADOIBQuery q("qryEmpresa");
    test_support::declareEmpresa(q);
    q.bind(module);
    q.ParamByName("P_TEMPRESA").setAsString("T");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 2);

    // The rows were read whole: closing the database leaves them readable.
    module.close();
    EXPECT_FALSE(module.isOpen());
    q.Last();
    EXPECT_EQ(q.FieldByName("NMEMPRESA").AsString(), "Beta Ltda");
}

TEST(DatabaseModuleTest, HostsModuleIsOneSharedInstance) {
    TempDir dir;
    createLookupDatabase(dir.file("lookup.db"));
    EXPECT_EQ(&dtmDBGeral(), &dtmDBGeral());
    dtmDBGeral().open("sqlite", dir.file("lookup.db"));

    TADOIBQuery q("qryImposto");
    test_support::declareImposto(q);
    q.setConnection(&dtmDBGeral().adcGeral);
    q.setDatabase(&dtmDBGeral().dtbGeral);
    q.setTransaction(&dtmDBGeral().ibtGeral);
    q.ParamByName("P_IMPOSTO").setAsString("03");
    q.Open();
    EXPECT_EQ(q.FieldByName("SGIMPOSTONFE").AsString(), "IPI");
    dtmDBGeral().close();
}

} // namespace
} // namespace dimesc::db

namespace dimesc::db {
namespace {

// The cluster's URI (postgresql://postgres@HOST:PORT/postgres) with another database and a password
// that must never reach a message.
std::string withDatabase(const std::string& database) {
    std::string uri = dimesc::testing::pgClusterUri();
    uri.replace(uri.find("postgres@"), 9, "postgres:segredo-nunca-mostrado@");
    return uri.substr(0, uri.rfind('/') + 1) + database;
}

TEST(PostgresqlOpenTest, FailuresNameTheDatabaseNeverThePassword) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {withDatabase("banco_que_nao_existe"), "banco_que_nao_existe"},
        {"postgresql://postgres:segredo-nunca-mostrado@127.0.0.1:1/dimesc", "127.0.0.1:1/dimesc"},
        {"host=127.0.0.1 port=nao-e-porta password=segredo-nunca-mostrado", "postgresql"},
        {"isto = não é = conexão", "texto de conexão inválido"},
    };
    for (const auto& [connection, named] : cases) {
        TdtmDBGeral module;
        try {
            module.open("postgresql", connection);
            ADD_FAILURE() << "opened " << connection;
        } catch (const EDBEngineError& error) {
            EXPECT_THAT(error.what(), StartsWith("Não foi possível abrir o banco de dados '"));
            EXPECT_THAT(error.what(), ::testing::HasSubstr(named));
            EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("segredo")));
        }
        EXPECT_FALSE(module.isOpen());
    }
}

TEST(PostgresqlOpenTest, TheSessionIsReadOnly) {
    test_support::LookupDatabase database(test_support::Engine::Postgresql);
    database.create();
    TdtmDBGeral module;
    module.open("postgresql", database.target());
    EXPECT_EQ(module.dialect(), "postgresql");
    auto statement = module.driver().prepare("DELETE FROM EMPRESA");
    data::Row row;
    try {
        statement->fetch(row);
        FAIL() << "a write ran";
    } catch (const EDBEngineError& error) {
        EXPECT_THAT(error.databaseMessage(), ::testing::HasSubstr("read-only"));
    }
}

} // namespace
} // namespace dimesc::db
