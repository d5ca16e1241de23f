// dimesc-host against a server with users: the password from $DIMESC_PASSWORD, typed on the terminal
// without echo, or missing with no terminal to ask on; refused credentials as the host's failure.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>

#include <fstream>

#include "child_process.h"
#include "server/auth/users.h"
#include "server/storage/storage.h"
#include "tests/support/temp_dir.h"

namespace dimesc::testing {
namespace {

// Runs the host binary against a server started for each test and judges each run by its exit
// status, what it writes and whether the declaration file appears. Set-up creates the demo
// database, adds the user ana and only then starts the server on it. A test then gives the host a
// settings file that names the user, and the password arrives either in the child's environment or
// through a pseudo-terminal.
const std::string Success = "info: Exportação foi concluída com sucesso.  ";
const std::string AnaPassword = "senha da ana";

class HostCredentials : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(outputDir);
        // A failed assertion here ends SetUp and GoogleTest skips the test body, so server is not
        // used while it is null.
        ASSERT_EQ(runChild({serverBin, "init-db", "--db", dbPath.string(), "--demo"}, dir.path()).status, 0);
        {
            // The inner block destroys this connection before the server process opens the same
            // database.
            server::Database db(dbPath.string());
            server::addUser(db, "ana", AnaPassword, {false, {"01"}});
        }
        server = std::make_unique<ServerProcess>(serverBin, dbPath, outputDir, dir.path());
    }

    // Needs the running server for its port. An empty user gives the file host-.ini with an empty
    // User key.
    std::filesystem::path config(const std::string& user) {
        const std::filesystem::path file = dir / ("host-" + user + ".ini");
        std::ofstream(file) << "[AppServer]\nHost=127.0.0.1\nPort=" << server->port() << "\nUser=" << user
                            << "\n[Database]\nDriver=sqlite\nPath=" << dbPath.string() << "\n";
        return file;
    }

    std::vector<std::string> exportArgs(const std::string& user) {
        return {hostBin,        "--config", config(user).string(),
                "export",       "--tax",    "01",
                "--company",    "01",       "--registration",
                "251234567",    "--from",   "01/2009",
                "--to",         "03/2009",  "--file",
                "DIME0309.TXT", "--today",  "2009-04-15"};
    }

    RunResult host(const std::string& user, const std::vector<std::string>& environment) {
        return runChild(exportArgs(user), dir.path(), environment, true);
    }

    bool exported() const { return std::filesystem::exists(outputDir / "DIME0309.TXT"); }

    const std::string hostBin = DIMESC_BIN_DIR "/dimesc-host";
    const std::string serverBin = DIMESC_BIN_DIR "/dimesc-server";
    TempDir dir;
    const std::filesystem::path dbPath = dir / "dimesc.db";
    const std::filesystem::path outputDir = dir / "out";
    // Declared last, so it is destroyed before dir, whose folder it works in.
    std::unique_ptr<ServerProcess> server;
};

TEST_F(HostCredentials, ThePasswordComesFromTheEnvironment) {
    const RunResult run = host("ana", {"DIMESC_PASSWORD=" + AnaPassword});
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.errLines);
    EXPECT_EQ(run.errLines, std::vector<std::string>{Success});
    EXPECT_TRUE(exported());
}

TEST_F(HostCredentials, RefusedOrMissingCredentialsEndTheRunWithTheHostsFailure) {
    struct Case {
        std::string what;
        std::string user;
        std::vector<std::string> environment;
        std::string line;
    };
    // The second case sends Ana's right password with no user name and must read the same as a
    // wrong password, so the message does not tell which part was wrong.
    const std::vector<Case> cases{
        {"wrong password", "ana", {"DIMESC_PASSWORD=errada"}, "failure: Usuário ou senha inválidos."},
        {"no user in the settings",
         "",
         {"DIMESC_PASSWORD=" + AnaPassword},
         "failure: Usuário ou senha inválidos."},
        {"no password and no terminal",
         "ana",
         {},
         "failure: Não há terminal para pedir a senha do usuário 'ana' do servidor de aplicação: defina a "
         "variável de ambiente DIMESC_PASSWORD com a senha."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = host(c.user, c.environment);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errLines, std::vector<std::string>{c.line});
        EXPECT_FALSE(exported());
    }
    // Whatever the server logs, no password is in it.
    server->stop();
    for (const char* log : {"server.out", "server.err"}) {
        const std::string text = readFile(dir / log);
        EXPECT_EQ(text.find("errada"), std::string::npos) << text;
        EXPECT_EQ(text.find(AnaPassword), std::string::npos) << text;
    }
}

// Everything the child writes on its terminal until it ends, after answering its prompt with `typed`.
std::string answerOnTerminal(int terminal, const std::string& prompt, const std::string& typed) {
    std::string seen;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        // A timeout and a poll error both lead back to the deadline check, so a silent child
        // cannot hold this loop much past 60 seconds.
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        // On Linux, reading a pseudo-terminal whose other side is closed returns -1 with EIO, not
        // 0.
        if (got <= 0) {
            break; // the child closed its terminal
        }
        seen.append(buffer, static_cast<std::size_t>(got));
        // The search covers all output so far, because a read may end in the middle of the prompt;
        // answered keeps the password from being typed twice.
        if (!answered && seen.find(prompt) != std::string::npos) {
            const std::string line = typed + "\n";
            EXPECT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            answered = true;
        }
    }
    EXPECT_TRUE(answered) << seen;
    return seen;
}

TEST_F(HostCredentials, ThePasswordIsAskedOnTheTerminalWithoutEcho) {
    // Built before the fork and kept until execve, since argv only points into these strings.
    const std::vector<std::string> args = exportArgs("ana");
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp{nullptr}; // no $DIMESC_PASSWORD

    int terminal = -1;
    // forkpty makes the new terminal the child's standard input, output and error, so the error
    // lines also arrive in seen.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) == 0) {
            execve(argv[0], argv.data(), envp.data());
        }
        // Leaves at once without running the test program's exit handlers in the copy; the status
        // 127 then fails the check on waitForChild.
        _exit(127);
    }
    const std::string seen =
        answerOnTerminal(terminal, "Senha do usuário 'ana' no servidor de aplicação: ", AnaPassword);
    close(terminal);

    EXPECT_EQ(waitForChild(pid), 0) << seen;
    EXPECT_NE(seen.find(Success), std::string::npos) << seen;
    // With echo on, the terminal would send the typed line back and it would be in seen.
    EXPECT_EQ(seen.find(AnaPassword), std::string::npos) << "the password was echoed: " << seen;
    EXPECT_TRUE(exported());
}

} // namespace
} // namespace dimesc::testing
