// The dimesc-server program: init-db, the usage errors, and serving until it is told to stop.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/server/server_fixture.h"

extern char** environ;

namespace dimesc::server::testing {
namespace {

const std::string Program = std::string(DIMESC_BIN_DIR) + "/dimesc-server";

// Runs the program to its end; its output goes to a file beside the database.
int run(const std::vector<std::string>& args, const std::string& outputFile = "/dev/null") {
    std::string command = "'" + Program + "'";
    for (const std::string& arg : args) {
        command += " '" + arg + "'";
    }
    command += " >'" + outputFile + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::int64_t count(const std::string& dbPath, const std::string& sql) {
    Database db(dbPath);
    Statement stmt(db, sql);
    stmt.step();
    return stmt.integer(0);
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CommandLineTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string dbPath = (dir / "dimesc.db").string();
};

// The same on each engine: a SQLite file, or a fresh PostgreSQL database.
class EngineCommandLineTest : public ::testing::TestWithParam<Engine> {
  protected:
    TempDir dir;
    EngineDatabase database{GetParam(), dir};
    std::string dbPath = database.path();
};

TEST_P(EngineCommandLineTest, InitDbWithDemoCanRunTwice) {
    for (int time = 0; time < 2; ++time) {
        ASSERT_EQ(run({"init-db", "--db", dbPath, "--demo"}), 0);
    }
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM EMPRESA"), 3);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM IMPOSTONFE"), 5);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM PARAMDIMESC"), 1);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM MOVCFOP"), 32);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM MAPAAPURACAO WHERE STBLOQUEADO = 'N'"), 1);
}

TEST_P(EngineCommandLineTest, InitDbLargeReplacesTheLargeCompanysMovements) {
    ASSERT_EQ(run({"init-db", "--db", dbPath, "--large-lines", "1000", "--line-width", "150"}), 0);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM MOVCFOP WHERE CDEMPRESA = '90'"), 998);
    ASSERT_EQ(run({"init-db", "--db", dbPath, "--large-lines", "300"}), 0);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM MOVCFOP WHERE CDEMPRESA = '90'"), 298);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM EMPRESA"), 1);
}

TEST_F(CommandLineTest, UsageErrorsExitWith64) {
    const std::vector<std::vector<std::string>> cases{
        {},
        {"--db"},
        {"--db", dbPath, "--listen", "8211"},
        {"--db", dbPath, "--listen", "127.0.0.1:99999"},
        {"--db", dbPath, "--port", "1"},
        {"init-db"},
        {"init-db", "--db", dbPath, "--large-lines", "1"},
        {"init-db", "--db", dbPath, "--large-lines", "10", "--line-width", "5000"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(run(args), 64);
    }
    EXPECT_EQ(run({"--help"}), 0);
}

TEST_F(CommandLineTest, ServingADatabaseThatDoesNotExistFails) {
    const std::string output = (dir / "output.txt").string();
    EXPECT_EQ(run({"--db", (dir / "none.db").string()}, output), 1);
    std::FILE* file = std::fopen(output.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char text[512] = {};
    const std::size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    EXPECT_NE(std::string(text, size).find("init-db --db"), std::string::npos) << text;
}

// Run as a user who may read the file but not write it: root writes anything, so root asks nobody.
int runWithoutWriteAccess(const std::string& dbPath, const std::string& output) {
    if (getuid() != 0) {
        std::filesystem::permissions(dbPath, std::filesystem::perms::owner_read);
        return run({"--db", dbPath}, output);
    }
    std::filesystem::permissions(std::filesystem::path(dbPath).parent_path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec);
    const std::string command =
        "runuser -u nobody -- '" + Program + "' --db '" + dbPath + "' >'" + output + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CommandLineTest, ADatabaseThatCannotBeServedFailsAtStartNamingIt) {
    dimesc::testing::PgDatabase pg;
    // postgresql://postgres@HOST:PORT/ with a password added
    std::string withPassword = pg.uri().substr(0, pg.uri().rfind('/') + 1);
    withPassword.insert(withPassword.find('@'), ":Segredo-Nao-Mostrar");
    struct Case {
        const char* name;
        std::function<std::string()> prepare; // gives the --db value
        std::vector<std::string> expected;    // parts of the message
    };
    const std::vector<Case> cases{
        {"an empty SQLite file",
         [&] {
             std::ofstream(dbPath).close();
             return dbPath;
         },
         {"'" + dbPath + "' is an empty file"}},
        {"a SQLite file the server may not write",
         [&] {
             EXPECT_EQ(run({"init-db", "--db", dbPath}), 0);
             return dbPath;
         },
         {"'" + dbPath + "' cannot be written"}},
        {"a missing PostgreSQL database, the password in the URI",
         [&] { return withPassword + "nenhuma"; },
         {"postgresql://postgres@", "nenhuma", "does not exist"}},
        {"a PostgreSQL URI with a port that is not a number",
         [&] { return std::string("postgresql://127.0.0.1:porta/dimesc"); },
         {"'postgresql://127.0.0.1:porta/dimesc'"}},
        {"a PostgreSQL database without the schema",
         [&] { return pg.uri(); },
         {"'" + pg.uri() + "' has no server schema", "init-db --db " + pg.uri()}},
        {"a PostgreSQL database with a table of the same name that is not ours",
         [&] {
             EXPECT_EQ(run({"init-db", "--db", pg.uri()}), 0);
             dimesc::testing::pg_detail::Connection(pg.uri()).exec(
                 "DROP TABLE LIVROMAG; CREATE TABLE LIVROMAG (A TEXT)");
             return pg.uri();
         },
         {"table LIVROMAG that is not this server's"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dbPath);
        const std::string db = c.prepare();
        const std::string output = (dir / "output.txt").string();
        const bool readOnly = std::string(c.name).find("may not write") != std::string::npos;
        EXPECT_EQ(readOnly ? runWithoutWriteAccess(db, output) : run({"--db", db}, output), 1);
        const std::string text = contentOf(output);
        for (const std::string& part : c.expected) {
            EXPECT_NE(text.find(part), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("Segredo"), std::string::npos) << text;
        EXPECT_EQ(text.find("init-db --db " + dbPath), std::string::npos) << "a file that exists: " << text;
    }
    // The empty file was not written to.
    std::ofstream(dbPath).close();
    EXPECT_EQ(run({"--db", dbPath}), 1);
    EXPECT_EQ(std::filesystem::file_size(dbPath), 0u);
    EXPECT_FALSE(std::filesystem::exists(dbPath + "-wal"));
}

TEST_P(EngineCommandLineTest, ServesUntilTerminated) {
    ASSERT_EQ(run({"init-db", "--db", dbPath, "--demo"}), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::vector<std::string> args{
        Program, "--db", dbPath, "--listen", "127.0.0.1:0", "--output-dir", (dir / "").string()};
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    std::string banner;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        banner += c;
    }
    close(out[0]);
    const std::string address = "on 127.0.0.1:";
    const auto at = banner.find(address);
    ASSERT_NE(at, std::string::npos) << banner;
    const int port = std::atoi(banner.c_str() + at + address.size());
    ASSERT_GT(port, 0) << banner;

    {
        net::TNetConnection connection;
        connection.setServerName(std::string(contract::ServerObject));
        connection.setPort(port);
        connection.Open();
        const data::Variant reply = connection.AppServer().call("GetLivroMag");
        EXPECT_EQ(reply.asArray().at(1).asPacket().rows.size(), 3u);
    }

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineCommandLineTest, allEngines(), engineName);

} // namespace
} // namespace dimesc::server::testing
