// The dimesc-server program: init-db, the usage errors, and serving until it is told to stop.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <functional>
#include <gmock/gmock.h>
#include <sstream>

#include "tests/server/server_fixture.h"

// Starts the real dimesc-server program as a child process and checks its exit status, its
// messages and what it leaves in the database. run() suits commands that end by themselves, while
// RunningServer keeps one serving, learns its port from the first line it prints and stops it with
// a signal. Tests that must hold on both SQLite and PostgreSQL take the engine as a parameter; the
// others use a SQLite path in a temporary folder. Databases are filled through init-db or a stored
// version 1 schema, then read back with count() and text().
extern char** environ;

namespace dimesc::server::testing {
namespace {

const std::string Program = std::string(DIMESC_BIN_DIR) + "/dimesc-server";

// Runs the program to its end; its output goes to a file beside the database.
int run(const std::vector<std::string>& args, const std::string& outputFile = "/dev/null") {
    std::string command = "'" + Program + "'";
    for (const std::string& arg : args) {
        // The quotes keep spaces and shell characters literal, so an argument must not contain a
        // single quote itself.
        command += " '" + arg + "'";
    }
    command += " >'" + outputFile + "' 2>&1";
    const int status = std::system(command.c_str());
    // system() gives a wait status, not an exit code: a program that exits with 64 has to be
    // decoded to get 64.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::int64_t count(const std::string& dbPath, const std::string& sql) {
    Database db(dbPath);
    Statement stmt(db, sql);
    // The result is not checked, so the query must give a row, as the COUNT and MAX queries here
    // do even on an empty table.
    stmt.step();
    return stmt.integer(0);
}

std::string contents(const std::string& path) {
    std::ifstream file(path);
    // The braces make the end iterator. A file that cannot be opened reads as an empty text, which
    // lets a caller poll a log that is not there yet.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A dimesc-server serving until it is signalled; its standard error goes to a file.
class RunningServer {
  public:
    RunningServer(const std::vector<std::string>& options, std::string errorFile)
        : errorFile_(std::move(errorFile)) {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard output becomes the write end of the pipe, which the parent reads
        // below for the banner.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args{Program};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // argv holds pointers into the strings of args, so args must not change from here until
        // the spawn. The list ends with a null pointer, as posix_spawn requires.
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, Program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its write end: while it is open, a child that dies without a
        // banner would leave the read below waiting forever.
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start " + Program);
        }
        char c = 0;
        // Blocks until the server prints its first line or closes its output, so once the
        // constructor returns the port is known or the start has failed. Reading single bytes
        // stops right at the newline.
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            banner_ += c;
        }
        close(out[0]);
    }
    ~RunningServer() {
        // Covers a test that leaves early. stop() sets pid_ to 0, which keeps this from signalling
        // a process already reaped; kill() on 0 would hit the test's own process group.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    const std::string& banner() const { return banner_; }
    // The port of the banner "serving ... on 127.0.0.1:PORT", 0 when it did not start.
    int port() const {
        const std::string address = "on 127.0.0.1:";
        const auto at = banner_.find(address);
        return at == std::string::npos ? 0 : std::atoi(banner_.c_str() + at + address.size());
    }
    // Signals it and waits for its exit status (-1: it did not exit normally).
    int stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        // Waits with no time limit, so on return the process is gone and its last output has been
        // written.
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() const { return contents(errorFile_); }
    pid_t pid() const { return pid_; }

  private:
    std::string errorFile_;
    pid_t pid_ = 0;
    std::string banner_;
};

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
    // Members are built in this order and each needs the one before it: the database uses the
    // folder, and the path comes from the database.
    TempDir dir;
    EngineDatabase database{GetParam(), dir};
    std::string dbPath = database.path();
};

TEST_P(EngineCommandLineTest, InitDbWithDemoCanRunTwice) {
    // The second run finds the schema and the demo rows in place; the counts below show that it
    // neither fails nor doubles them.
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
    // The movements are two fewer than the lines asked for: 1000 gives 998, and later 300 gives
    // 298. Had the second run added to the first, the count would be 1296.
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM MOVCFOP WHERE CDEMPRESA = '90'"), 998);
    ASSERT_EQ(run({"init-db", "--db", dbPath, "--large-lines", "300"}), 0);
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM MOVCFOP WHERE CDEMPRESA = '90'"), 298);
    // Without --demo the large company is the only one.
    EXPECT_EQ(count(dbPath, "SELECT COUNT(*) FROM EMPRESA"), 1);
}

// A database of schema version 1 (from before the schema had versions), as the tree of that time made it.
void loadVersionOne(const std::string& dbPath, Engine engine) {
    // For PostgreSQL the name comes to schema_v1.postgresql.sql, for SQLite to
    // schema_v1.sqlite.sql.
    const std::string fixture = std::string(DIMESC_SOURCE_DIR) + "/tests/server/data/schema_v1." +
                                (engine == Engine::Postgres ? "postgresql" : "sqlite") + ".sql";
    Database db(dbPath, Database::Mode::Create);
    db.exec(contents(fixture));
}

std::string text(const std::string& dbPath, const std::string& sql) {
    Database db(dbPath);
    Statement stmt(db, sql);
    // The marker tells a missing row apart from a column that holds an empty text.
    return stmt.step() ? std::string(stmt.text(0)) : "<no row>";
}

TEST_P(EngineCommandLineTest, InitDbUpgradesAVersionOneDatabaseKeepingItsData) {
    loadVersionOne(dbPath, GetParam());
    const std::string output = (dir / "output.txt").string();
    // Serving does not upgrade by itself: it exits with 1 and names the command that does. The
    // init-db below still finds version 1.
    ASSERT_EQ(run({"--db", dbPath, "--listen", "127.0.0.1:0"}, output), 1);
    EXPECT_THAT(contents(output), ::testing::HasSubstr("versão 1"));
    EXPECT_THAT(contents(output),
                ::testing::HasSubstr("atualize-o com: dimesc-server init-db --db " + dbPath));

    ASSERT_EQ(run({"init-db", "--db", dbPath}, output), 0) << contents(output);
    EXPECT_THAT(contents(output), ::testing::HasSubstr("atualizado da versão 1 para a 2"));
    EXPECT_EQ(text(dbPath, "SELECT STTPATIVIDADE FROM PARAMDIMESC WHERE CDEMPRESA = '01'"), "001");
    // The first 30 characters hold the algorithm, its version and its cost settings; the salt and
    // hash that follow are not compared.
    EXPECT_EQ(text(dbPath, "SELECT HASHSENHA FROM USUARIO WHERE NMUSUARIO = 'ana'").substr(0, 30),
              "$argon2id$v=19$m=65536,t=2,p=1");
    EXPECT_EQ(text(dbPath, "SELECT CDEMPRESA FROM USUARIOEMPRESA WHERE NMUSUARIO = 'ana'"), "01");
    EXPECT_EQ(text(dbPath, "SELECT DSDETALHE FROM AUDITORIA"), "run 1, 52 lines");
    EXPECT_EQ(count(dbPath, "SELECT MAX(NRVERSAO) FROM VERSAOESQUEMA"), 2);
    {
        // The run numbers go on from the ones given out before the upgrade.
        Database db(dbPath);
        // No run number is given, so the database assigns it. Run 1 came with the old data, and a
        // numbering that started again would not reach the 2 expected below.
        db.exec("INSERT INTO ARQMAG (CDIMPOSTO, CDEMPRESA, CDINSCRICAO) VALUES ('01', '01', '251234567')");
    }
    EXPECT_EQ(count(dbPath, "SELECT MAX(NRSEQARQMAG) FROM ARQMAG"), 2);

    // With nothing left to upgrade, init-db still succeeds and says so; the server then accepts
    // the upgraded database.
    ASSERT_EQ(run({"init-db", "--db", dbPath}, output), 0);
    EXPECT_THAT(contents(output), ::testing::HasSubstr("já na versão 2"));
    RunningServer server({"--db", dbPath, "--listen", "127.0.0.1:0"}, (dir / "errors.txt").string());
    EXPECT_GT(server.port(), 0) << server.errors();
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST_P(EngineCommandLineTest, ANewerSchemaOrATableItCannotFixIsRefusedNamingWhy) {
    const std::string output = (dir / "output.txt").string();
    ASSERT_EQ(run({"init-db", "--db", dbPath}, output), 0);
    EXPECT_THAT(contents(output), ::testing::HasSubstr("criado na versão 2"));
    {
        Database db(dbPath);
        // The row claims a version above the program's own, as a later release would leave it.
        // Both serving and init-db must refuse it, so init-db cannot be used to go back.
        db.exec("INSERT INTO VERSAOESQUEMA (NRVERSAO, DTAPLICADA) VALUES (3, '2030-01-01 00:00:00')");
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--db", dbPath, "--listen", "127.0.0.1:0"},
          std::vector<std::string>{"init-db", "--db", dbPath}}) {
        EXPECT_EQ(run(args, output), 1);
        EXPECT_THAT(contents(output), ::testing::HasSubstr("na versão 3, mais nova que a versão 2"));
    }

    // A table of an older tree with a column missing: no step adds it, and init-db says so.
    const TempDir otherDir;
    const EngineDatabase other(GetParam(), otherDir);
    const std::string& older = other.path();
    loadVersionOne(older, GetParam());
    {
        Database db(older);
        db.exec("ALTER TABLE ARQMAG DROP COLUMN DTGERACAO");
    }
    EXPECT_EQ(run({"init-db", "--db", older}, output), 1);
    EXPECT_THAT(contents(output), ::testing::HasSubstr("tabela ARQMAG que não é deste servidor"));
    // The table has to be rejected before the upgrade is announced, or the output would claim a
    // success that did not happen.
    EXPECT_THAT(contents(output), ::testing::Not(::testing::HasSubstr("esquema atualizado")));
}

TEST_F(CommandLineTest, UsageErrorsExitWith64) {
    // The cases include an option without its value, a listen address without a host, a port above
    // 65535, an unknown option, a command without its database, and sizes out of range.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"--db"},
        {"--db", dbPath, "--listen", "8211"},
        {"--db", dbPath, "--listen", "127.0.0.1:99999"},
        {"--db", dbPath, "--port", "1"},
        {"init-db"},
        {"backup", "copia.db"},
        {"init-db", "--db", dbPath, "--large-lines", "1"},
        {"init-db", "--db", dbPath, "--large-lines", "10", "--line-width", "5000"},
        {"init-db", "--db", dbPath, "--line-width", "150"}, // a width needs the lines it is for
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // No database exists at dbPath in this test, and a missing one gives 1 when serving, so 64
        // shows that the arguments are judged first.
        EXPECT_EQ(run(args), 64);
    }
    EXPECT_EQ(run({"--help"}), 0);
}

TEST_F(CommandLineTest, ServingADatabaseThatDoesNotExistFails) {
    const std::string output = (dir / "output.txt").string();
    // The command line is well formed, so the status is 1 and not 64; the message has to point to
    // init-db.
    EXPECT_EQ(run({"--db", (dir / "none.db").string()}, output), 1);
    std::FILE* file = std::fopen(output.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char text[512] = {};
    // One byte of the zeroed buffer stays unread, so the text is always terminated when printed
    // below.
    const std::size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    EXPECT_NE(std::string(text, size).find("init-db --db"), std::string::npos) << text;
}

// Run as a user who may read the file but not write it: root writes anything, so root asks nobody.
int runWithoutWriteAccess(const std::string& dbPath, const std::string& output) {
    // Any other user is bound by the file's mode, so removing the write permission is enough.
    if (getuid() != 0) {
        std::filesystem::permissions(dbPath, std::filesystem::perms::owner_read);
        return run({"--db", dbPath}, output);
    }
    const std::filesystem::path folder = std::filesystem::path(dbPath).parent_path();
    // Others get read and entry but not write, so nobody can reach the database and the program's
    // copy yet cannot create files beside them.
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    // A copy beside the database: the build tree may sit under a folder nobody cannot enter (/root).
    const std::filesystem::path copy = folder / "dimesc-server";
    std::filesystem::copy_file(Program, copy, std::filesystem::copy_options::overwrite_existing);
    // The redirection is done by root's shell before runuser starts, so nobody needs no right to
    // write the output file.
    const std::string command =
        "runuser -u nobody -- '" + copy.string() + "' --db '" + dbPath + "' >'" + output + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CommandLineTest, ADatabaseThatCannotBeServedFailsAtStartNamingIt) {
    dimesc::testing::PgDatabase pg;
    // postgresql://postgres@HOST:PORT/ with a password added
    std::string withPassword = pg.uri().substr(0, pg.uri().rfind('/') + 1);
    // The colon and password go in before the "@", where a URI keeps them after the user name.
    withPassword.insert(withPassword.find('@'), ":Segredo-Nao-Mostrar");
    struct Case {
        const char* name;
        // A function and not a ready value, because the setup has to run inside the loop, after
        // the file of the previous case is removed.
        std::function<std::string()> prepare; // gives the --db value
        std::vector<std::string> expected;    // parts of the message
    };
    // The order matters for PostgreSQL: the cases share one database, and the one that expects no
    // schema must come before the one that runs init-db on it.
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
         {"'" + pg.uri() + "' não tem o esquema do servidor", "init-db --db " + pg.uri()}},
        {"a PostgreSQL database with a table of the same name that is not ours",
         [&] {
             EXPECT_EQ(run({"init-db", "--db", pg.uri()}), 0);
             dimesc::testing::pg_detail::Connection(pg.uri()).exec(
                 "DROP TABLE LIVROMAG; CREATE TABLE LIVROMAG (A TEXT)");
             return pg.uri();
         },
         {"tabela LIVROMAG que não é deste servidor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without a SQLite file. A file left read-only can still be removed,
        // since that depends on the folder's permissions; a missing one is no error.
        std::filesystem::remove(dbPath);
        const std::string db = c.prepare();
        const std::string output = (dir / "output.txt").string();
        // The case is recognised by its name, so the words "may not write" must stay in it, or the
        // server would run with full access.
        const bool readOnly = std::string(c.name).find("may not write") != std::string::npos;
        EXPECT_EQ(readOnly ? runWithoutWriteAccess(db, output) : run({"--db", db}, output), 1);
        const std::string text = contentOf(output);
        for (const std::string& part : c.expected) {
            EXPECT_NE(text.find(part), std::string::npos) << text;
        }
        // Checked in each case, though one URI alone carries the password: it must not appear even
        // in an error that quotes the URI.
        EXPECT_EQ(text.find("Segredo"), std::string::npos) << text;
        // Advice to run init-db suits a missing file. In the SQLite cases the file is there, so
        // the message must not suggest creating it.
        EXPECT_EQ(text.find("init-db --db " + dbPath), std::string::npos) << "a file that exists: " << text;
    }
    // The empty file was not written to.
    std::ofstream(dbPath).close();
    EXPECT_EQ(run({"--db", dbPath}), 1);
    // Still empty, and without SQLite's write-ahead log beside it, which shows the refusal came
    // before anything was written.
    EXPECT_EQ(std::filesystem::file_size(dbPath), 0u);
    EXPECT_FALSE(std::filesystem::exists(dbPath + "-wal"));
}

TEST_F(CommandLineTest, ServesUntilTerminatedAndLogsEachRequest) {
    ASSERT_EQ(run({"init-db", "--db", dbPath, "--demo"}), 0);
    RunningServer server({"--db", dbPath, "--listen", "127.0.0.1:0", "--output-dir", (dir / "").string()},
                         (dir / "errors.txt").string());
    const int port = server.port();
    ASSERT_GT(port, 0) << server.banner();
    {
        net::TNetConnection connection;
        connection.setServerName(std::string(contract::ServerObject));
        connection.setPort(port);
        connection.Open();
        const data::Variant reply = connection.AppServer().call("GetLivroMag");
        EXPECT_EQ(reply.asArray().at(1).asPacket().rows.size(), 3u);
        // The call is meant to fail on the server. Its argument is a marker that the log is
        // searched for further down.
        EXPECT_ANY_THROW(connection.AppServer().call("GetParam", {net::Arg::val("segredo-01")}));
    }
    // The log is read after the process has ended, so the lines of both calls are in it.
    EXPECT_EQ(server.stop(SIGTERM), 0);
    const std::string log = server.errors();
    EXPECT_THAT(log, ::testing::ContainsRegex("127\\.0\\.0\\.1:[0-9]+ - GetLivroMag ok HTTP 200 [0-9]+ ms"));
    // Every line starts with its level and its time, with the offset from UTC.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // A line passes if it begins like "INFO 2030-01-01T00:00:00-03:00 " with any text after
        // it.
        EXPECT_THAT(line,
                    ::testing::MatchesRegex("(INFO|WARN|ERROR) [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                            "[0-9]{2}[-+][0-9]{2}:[0-9]{2} .*"));
    }
    EXPECT_THAT(log, ::testing::HasSubstr("GetParam error -326"));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("segredo")))
        << "argument values never reach the log";
}

void callGetLivroMag(int port) {
    // Each call opens a connection of its own, so it does not depend on one left from before the
    // log file moved.
    net::TNetConnection connection;
    connection.setServerName(std::string(contract::ServerObject));
    connection.setPort(port);
    connection.Open();
    connection.AppServer().call("GetLivroMag");
}

TEST_F(CommandLineTest, ASettingsFileLogFileReopenedOnSighupAndAnOnlineBackup) {
    ASSERT_EQ(run({"init-db", "--db", dbPath, "--demo"}), 0);
    const std::string logFile = (dir / "server.log").string();
    const std::string settings = (dir / "server.conf").string();
    // The command line's log file wins over the file's.
    std::ofstream(settings) << "; the office's server\n[Server]\ndb = " << dbPath
                            << "\nlisten = 127.0.0.1:0\nlog-file = " << (dir / "ignored.log").string()
                            << "\nmemory-budget = 256\ninsecure = 0\n";
    RunningServer server({"--config", settings, "--log-file", logFile}, (dir / "errors.txt").string());
    const int port = server.port();
    ASSERT_GT(port, 0) << server.errors();
    callGetLivroMag(port);
    // The request's line is written once its reply has gone: wait for it before the file moves away.
    for (int attempt = 0; attempt < 500 && contents(logFile).find("GetLivroMag ok") == std::string::npos;
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Renaming does not affect a file already open: the server would go on writing to the renamed
    // one until SIGHUP makes it open the path again.
    std::filesystem::rename(logFile, logFile + ".1");
    kill(server.pid(), SIGHUP);
    // The reopening is logged in the new file; a request after it goes there too.
    for (int attempt = 0; attempt < 500 && !std::filesystem::exists(logFile); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    callGetLivroMag(port);

    const std::string copy = (dir / "copia.db").string();
    // The backup takes the database path from the same settings file and runs while the server has
    // it open. The counts below match the demo data, so the copy is whole.
    EXPECT_EQ(run({"--config", settings, "backup", copy}), 0);
    EXPECT_EQ(count(copy, "SELECT COUNT(*) FROM MOVCFOP"), 32);
    EXPECT_EQ(count(copy, "SELECT MAX(NRVERSAO) FROM VERSAOESQUEMA"), 2);

    EXPECT_EQ(server.stop(SIGTERM), 0) << "SIGHUP did not end the server";
    const std::string before = contents(logFile + ".1");
    const std::string after = contents(logFile);
    EXPECT_THAT(before, ::testing::HasSubstr("GetLivroMag ok"));
    // "stopped" is written at shutdown, so it belongs in the new file; finding it in the old one
    // would mean that the log was never switched.
    EXPECT_THAT(before, ::testing::Not(::testing::HasSubstr("stopped")));
    EXPECT_THAT(after, ::testing::HasSubstr("GetLivroMag ok"));
    EXPECT_THAT(after, ::testing::HasSubstr("stopped"));
    EXPECT_EQ(server.errors(), "") << "the log went to its file";
    // The settings file's own log path must not even be created when the command line gives
    // another.
    EXPECT_FALSE(std::filesystem::exists(dir / "ignored.log"));
}

TEST_F(CommandLineTest, ASettingsFileWithAnUnknownOrRepeatedKeyIsAUsageErrorNamingIt) {
    ASSERT_EQ(run({"init-db", "--db", dbPath}), 0);
    const std::string settings = (dir / "server.conf").string();
    const std::string output = (dir / "output.txt").string();
    // Each pair holds the file's text and what the message must name. A file may not point to
    // another with 'config', and lines count from 1, so the broken second line is "linha 2". The
    // last case also has a bad listen value, yet the repeated key has to be reported, even across
    // two sections of the same name.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[Server]\nlisten = 127.0.0.1:0\nprot = 8211\n", "'prot'"},
        {"[Server]\nconfig = outro.conf\n", "'config'"},
        {"[Server]\ninsecure = talvez\n", "insecure"},
        {"[Servidor]\nlisten = 127.0.0.1:0\n", "[Servidor]"},
        {"[Server]\nesta linha não é INI\n", "linha 2"},
        {"[Server]\nlisten = 127.0.0.1:0\nlisten = 127.0.0.1:1\n",
         "a chave 'listen' aparece mais de uma vez em " + settings},
        {"[Server]\ninsecure = 1\n[Server]\ninsecure = 0\nlisten = nenhum\n",
         "a chave 'insecure' aparece mais de uma vez"},
    };
    for (const auto& [file, named] : cases) {
        SCOPED_TRACE(file);
        std::ofstream(settings) << file;
        EXPECT_EQ(run({"--config", settings, "--db", dbPath}, output), 64);
        EXPECT_THAT(contents(output), ::testing::HasSubstr(named));
    }
    // A settings file that cannot be found counts as a usage error too, unlike a missing database,
    // which gives 1.
    EXPECT_EQ(run({"--config", (dir / "nenhum.conf").string(), "--db", dbPath}, output), 64);
    EXPECT_THAT(contents(output), ::testing::HasSubstr("nenhum.conf"));
}

TEST_F(CommandLineTest, ABusyAddressIsAnErrorNamingIt) {
    ASSERT_EQ(run({"init-db", "--db", dbPath, "--demo"}), 0);
    RunningServer first({"--db", dbPath, "--listen", "127.0.0.1:0"}, (dir / "first.txt").string());
    ASSERT_GT(first.port(), 0) << first.banner();
    // The first server got a free port from the system; asking for that exact port makes the clash
    // certain without a fixed number.
    const std::string address = "127.0.0.1:" + std::to_string(first.port());
    const std::string output = (dir / "second.txt").string();
    EXPECT_EQ(run({"--db", dbPath, "--listen", address}, output), 1);
    EXPECT_THAT(contents(output), ::testing::HasSubstr(address + ": address already in use"));
}

TEST_F(CommandLineTest, AnOutputDirectoryThatCannotBeUsedIsRefusedAtStart) {
    ASSERT_EQ(run({"init-db", "--db", dbPath, "--demo"}), 0);
    const std::string file = (dir / "a-file").string();
    std::ofstream(file) << "not a folder";
    // Two ways to be unusable: a path that does not exist, and one that exists but is a regular
    // file.
    for (const std::string& outputDir : {(dir / "missing").string(), file}) {
        SCOPED_TRACE(outputDir);
        const std::string output = (dir / "output.txt").string();
        // run() waits for the program to end, so a server that started despite the bad folder
        // would hang here instead of failing the check.
        EXPECT_EQ(run({"--db", dbPath, "--listen", "127.0.0.1:0", "--output-dir", outputDir}, output), 1);
        EXPECT_THAT(contents(output), ::testing::HasSubstr("a pasta de saída '" + outputDir + "' não"));
    }
}

// The first call of a run on a large declaration: it builds the whole declaration before answering.
std::vector<net::Arg> largeRunFirstCall(const LargeDeclaration& large) {
    namespace r = contract::registro;
    // Every position starts as an empty string, so the ones not set below still go out with a
    // value and the list keeps its full length.
    std::vector<data::Variant> v(contract::GetRegistroArgs, data::Variant(std::string()));
    v[r::Imposto] = large.imposto;
    v[r::Empresa] = large.empresa;
    v[r::Inscricao] = large.inscricao;
    v[r::DataInicial] = data::Date{LargeDeclaration::Year, 1, 1};
    // The last day is fixed at 31, so Months has to name a month with 31 days.
    v[r::DataFinal] = data::Date{LargeDeclaration::Year, LargeDeclaration::Months, 31};
    v[r::TipoDeclaracao] = "1";
    v[r::TipoRegime] = "2 ";
    for (const int i : {r::Consolidada, r::Centralizada, r::EscContabil, r::Classe}) {
        v[static_cast<std::size_t>(i)] = "1";
    }
    v[r::Movimento] = "3";
    for (const int i : {r::Tributario, r::IncFiscal, r::GerInventario}) {
        v[static_cast<std::size_t>(i)] = "2";
    }
    v[r::NomeArquivo] = "DIME.TXT";
    v[r::NumTrab] = "25";
    v[r::Constante] = "S";
    // Asks for the first window, from 0 to WindowSize; the reply is checked for exactly that many
    // rows.
    v[r::JanelaInicio] = 0.0;
    v[r::JanelaFim] = static_cast<double>(r::WindowSize);
    v[r::BalancoPat] = "N";
    v[r::DataContabil] = data::Date{LargeDeclaration::Year + 1, 1, 31};
    v[r::TpAtividade] = "001";
    v[r::LivroMag] = "0000000001";
    return registroArguments(v);
}

TEST_F(CommandLineTest, SigtermAnswersTheCallInFlightInFullThenExitsZero) {
    // The 200000 lines are there to make the build last, so that the signal arrives while the call
    // is still running.
    ASSERT_EQ(run({"init-db", "--db", dbPath, "--demo", "--large-lines", "200000", "--line-width", "100"}),
              0);
    RunningServer server({"--db", dbPath, "--listen", "127.0.0.1:0", "--output-dir", (dir / "").string()},
                         (dir / "errors.txt").string());
    ASSERT_GT(server.port(), 0) << server.banner();
    net::TNetConnection connection;
    connection.setServerName(std::string(contract::ServerObject));
    connection.setPort(server.port());
    connection.Open();
    // The task below uses args and connection by reference. Both are declared before the future,
    // whose destructor waits for the task, so they outlive it even if the test leaves early.
    std::vector<net::Arg> args = largeRunFirstCall(LargeDeclaration{});
    auto reply =
        std::async(std::launch::async, [&] { return connection.AppServer().call("GetRegistro", args); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the build is under way
    // Returns once the server has exited. The reply is read after that, so a full one means it was
    // sent before the process ended.
    const int status = server.stop(SIGTERM);
    // get() rethrows what the call threw, so a connection dropped by the shutdown fails the test
    // here.
    const data::VariantArray values = reply.get().asArray();
    EXPECT_EQ(values.at(0), data::Variant("OK"));
    EXPECT_EQ(values.at(1).asPacket().rows.size(), static_cast<std::size_t>(contract::registro::WindowSize));
    EXPECT_EQ(status, 0);
    EXPECT_THAT(server.errors(), ::testing::HasSubstr("stopping on SIGTERM"));
}

// Runs each TEST_P above once for every engine that allEngines() gives, with engineName supplying
// the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, EngineCommandLineTest, allEngines(), engineName);

} // namespace
} // namespace dimesc::server::testing
