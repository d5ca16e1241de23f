// dimesc-server's administration subcommands through the real program: users (the password as one
// line of standard input), the audit listing, and the refusal to listen openly.

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "server/auth/audit.h"
#include "server/auth/users.h"
#include "tests/server/server_fixture.h"

namespace dimesc::server::testing {
namespace {

// The folder comes from a macro set by the build, so the tests run the program just built and not
// one found on the PATH.
const std::string Program = std::string(DIMESC_BIN_DIR) + "/dimesc-server";

// A status of -1 means the program did not exit by itself, for instance because a signal ended it.
// It equals none of the exit codes the tests expect (0, 1 and 64).
struct Outcome {
    int status = -1;
    std::string output; // standard output and error together
};

// Each test works on a database of its own, created by the program's init-db in a fresh folder.
// The tests change it through run() and look at it either through the program's output or by
// opening the same file directly, as storedHash() does.
class UserCommandTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so a broken init-db shows up as
    // itself and not as a string of later failures.
    void SetUp() override { ASSERT_EQ(run({"init-db", "--db", dbPath}).status, 0); }

    // Runs the program with `input` as its standard input.
    Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
        const std::string inputFile = (dir / "input.txt").string();
        const std::string outputFile = (dir / "output.txt").string();
        // The temporary stream closes at the end of this statement, so the input is on disk before
        // the shell opens it. Binary mode keeps "\r\n" as written.
        std::ofstream(inputFile, std::ios::binary) << input;
        std::string command = "'" + Program + "'";
        for (const std::string& arg : args) {
            // Single quotes make the shell pass spaces and other special characters unchanged, as
            // in "01,0 2". An argument must therefore not hold a single quote itself.
            command += " '" + arg + "'";
        }
        // The order matters: standard error is sent to where standard output already points, so
        // both end up in the file.
        command += " <'" + inputFile + "' >'" + outputFile + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(outputFile, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // std::system returns a wait status, not an exit code; WEXITSTATUS has a meaning only when
        // WIFEXITED holds.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }

    // Opens a new connection for each call, so it reads what the last finished run of the program
    // left in the file. A name without a row gives an empty string.
    std::string storedHash(const std::string& name) {
        Database db(dbPath);
        Statement stmt(db, "SELECT HASHSENHA FROM USUARIO WHERE NMUSUARIO = ?");
        stmt.bind(1, name);
        return stmt.step() ? std::string(stmt.text(0)) : std::string();
    }

    TempDir dir;
    std::string dbPath = (dir / "dimesc.db").string();
};

TEST_F(UserCommandTest, AddListPasswdAndRemoveUsers) {
    ASSERT_EQ(run({"user", "add", "--db", dbPath, "ana", "--companies", "01,02"}, "pw da ana\n").status, 0);
    ASSERT_EQ(run({"user", "add", "--db", dbPath, "bob", "--all"}, "b:o:b\r\n").status, 0);

    // The line break is not part of the password; the hash is a salted Argon2id one.
    EXPECT_TRUE(passwordMatches(storedHash("ana"), "pw da ana"));
    EXPECT_TRUE(passwordMatches(storedHash("bob"), "b:o:b"));
    EXPECT_TRUE(storedHash("ana").starts_with("$argon2id$"));

    const Outcome list = run({"user", "list", "--db", dbPath});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.output, "ana\t01,02\nbob\tall\n");

    ASSERT_EQ(run({"user", "passwd", "--db", dbPath, "ana"}, "nova\n").status, 0);
    EXPECT_TRUE(passwordMatches(storedHash("ana"), "nova"));
    EXPECT_FALSE(passwordMatches(storedHash("ana"), "pw da ana"));

    ASSERT_EQ(run({"user", "remove", "--db", dbPath, "bob"}).status, 0);
    EXPECT_EQ(run({"user", "list", "--db", dbPath}).output, "ana\t01,02\n");
}

TEST_F(UserCommandTest, RefusesWhatCannotBeDone) {
    ASSERT_EQ(run({"user", "add", "--db", dbPath, "ana"}, "pw\n").status, 0);
    const std::string before = storedHash("ana");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string says;
    };
    const std::vector<Case> cases{
        {{"user", "add", "--db", dbPath, "ana"}, "outra\n", 1, "já existe"},
        {{"user", "add", "--db", dbPath, "carla"}, "\n", 1, "a senha não pode ser vazia"},
        {{"user", "add", "--db", dbPath, "carla"}, "", 1, "nenhuma senha"},
        {{"user", "add", "--db", dbPath, "jo:sé"}, "pw\n", 1, "nome de usuário inválido"},
        {{"user", "passwd", "--db", dbPath, "ana"}, "\r\n", 1, "a senha não pode ser vazia"},
        {{"user", "passwd", "--db", dbPath, "carla"}, "pw\n", 1, "não há usuário 'carla'"},
        {{"user", "remove", "--db", dbPath, "carla"}, "", 1, "não há usuário 'carla'"},
        {{"user", "add", "--db", dbPath, "carla", "--all", "--companies", "01"}, "pw\n", 64, ""},
        {{"user", "add", "--db", dbPath, "carla", "--companies", "01,0 2"}, "pw\n", 64, ""},
        {{"user", "list"}, "", 64, ""},
        {{"audit", "--db", dbPath, "--since", "01/01/2000"}, "", 64, "não é uma data AAAA-MM-DD"},
        {{"audit", "--db", dbPath, "--company", "0 1"}, "", 64, "não é um código de empresa"},
        {{"user"}, "", 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome outcome = run(c.args, c.input);
        EXPECT_EQ(outcome.status, c.status) << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
    EXPECT_EQ(storedHash("ana"), before);
    EXPECT_EQ(run({"user", "list", "--db", dbPath}).output, "ana\t-\n");
}

TEST_F(UserCommandTest, AuditListsOneTabSeparatedLinePerAct) {
    {
        // The block closes this connection before the program opens the same file.
        Database db(dbPath);
        recordAudit(db, {{}, "", "01", "251234567", audit_kind::Export, "run=1 lines=26"});
        recordAudit(db, {{}, "ana", "02", "253456789", audit_kind::Param, "modify STCLASSE"});
    }
    const Outcome all = run({"audit", "--db", dbPath});
    ASSERT_EQ(all.status, 0) << all.output;
    // The line breaks inside the raw string are part of the pattern and stand for the ends of the
    // records. regex_match must cover the whole output, so an extra line or column fails. The
    // entry recorded without a user shows "-".
    const std::regex lines(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\t-\t01\t251234567\texport\trun=1 lines=26
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\tana\t02\t253456789\tparam\tmodify STCLASSE
)");
    EXPECT_TRUE(std::regex_match(all.output, lines)) << all.output;

    // The tabs on both sides tie the search to the company column, so an "01" inside another value
    // does not count.
    EXPECT_EQ(run({"audit", "--db", dbPath, "--company", "02"}).output.find("\t01\t"), std::string::npos);
    EXPECT_EQ(run({"audit", "--db", dbPath, "--since", "2999-01-01"}).output, "");
    // The + 1 keeps the line break, so the expected text is the whole first line, the one recorded
    // for company 01.
    EXPECT_EQ(run({"audit", "--db", dbPath, "--since", "2000-01-01", "--company", "01"}).output,
              all.output.substr(0, all.output.find('\n') + 1));
    // A date in another form is an error of the command line, not a filter that happens to match
    // nothing.
    EXPECT_EQ(run({"audit", "--db", dbPath, "--since", "01/01/2000"}).status, 64);
}

// A row stored with control characters (by an older server, or by hand) cannot clear the terminal of whoever
// lists the audit, nor split its line.
TEST_F(UserCommandTest, AuditWritesTheControlCharactersOfStoredTextsEscaped) {
    {
        Database db(dbPath);
        recordAudit(db, {{}, "ana", "01", "25\x1b[2J\x1b]0;x\x07", audit_kind::Param, "modify\nSTCLASSE\r"});
    }
    const Outcome listed = run({"audit", "--db", dbPath});
    ASSERT_EQ(listed.status, 0) << listed.output;
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\tana\t01\t25\\x1B\[2J\\x1B\]0;x\\x07\tparam\t)"
                          R"(modify\\x0ASTCLASSE\\x0D
)");
    EXPECT_TRUE(std::regex_match(listed.output, line)) << listed.output;
}

TEST_F(UserCommandTest, ListeningBeyondLoopbackNeedsTlsAndAUserOrInsecure) {
    // Refused before anything is bound.
    const Outcome open = run({"--db", dbPath, "--listen", "0.0.0.0:0"});
    EXPECT_EQ(open.status, 1);
    EXPECT_NE(open.output.find("TLS (--tls-cert ARQUIVO --tls-key ARQUIVO) e sem um usuário"),
              std::string::npos)
        << open.output;
    EXPECT_NE(open.output.find("--insecure"), std::string::npos) << open.output;
}

// A database that is not this server's is named as such, with the way to make one, and left untouched.
TEST_F(UserCommandTest, ListeningBeyondLoopbackOnADatabaseNotTheServersSaysWhatItIs) {
    const std::string missing = (dir / "nenhum.db").string();
    const std::string foreign = (dir / "outro.db").string();
    {
        Database db(foreign, Database::Mode::Create);
        db.exec("CREATE TABLE NOTAS (N INTEGER)");
    }
    for (const auto& [path, says] : std::vector<std::pair<std::string, std::string>>{
             {missing, "init-db --db " + missing}, {foreign, "não tem o esquema do servidor"}}) {
        SCOPED_TRACE(path);
        const Outcome open = run({"--db", path, "--listen", "0.0.0.0:0"});
        EXPECT_EQ(open.status, 1);
        EXPECT_NE(open.output.find(says), std::string::npos) << open.output;
        EXPECT_EQ(open.output.find("usuário"), std::string::npos) << open.output;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    Database db(foreign);
    EXPECT_FALSE(db.hasTable("USUARIO"));
}

} // namespace
} // namespace dimesc::server::testing
