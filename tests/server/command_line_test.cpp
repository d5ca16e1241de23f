// The dimesc-server program: init-db, the usage errors, and serving until it is told to stop.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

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

class CommandLineTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string dbPath = (dir / "dimesc.db").string();
};

TEST_F(CommandLineTest, InitDbWithDemoCanRunTwice) {
    for (int time = 0; time < 2; ++time) {
        ASSERT_EQ(run({"init-db", "--db", dbPath, "--demo"}), 0);
    }
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM EMPRESA"), 3);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM IMPOSTONFE"), 5);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM PARAMDIMESC"), 1);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM MOVCFOP"), 32);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM MAPAAPURACAO WHERE STBLOQUEADO = 'N'"), 1);
}

TEST_F(CommandLineTest, InitDbLargeReplacesTheLargeCompanysMovements) {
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
        {"init-db", "--db", dbPath, "--line-width", "150"}, // a width needs the lines it is for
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

TEST_F(CommandLineTest, ServesUntilTerminated) {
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

} // namespace
} // namespace dimesc::server::testing
