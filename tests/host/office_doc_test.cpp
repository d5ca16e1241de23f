// docs/office.md, tried as written: its sh blocks run in order against a PostgreSQL cluster of the
// test's own, with the values the page's table gives for the tests, each step as the Unix user the page
// names: the shared folder's as root, the server's as an account of its own, and the workstation steps
// three times, as three more accounts, each in a home of its own. A folder only its owner may enter, or a
// file only its writer may read, fails the test as it would fail the office.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace dimesc::testing {
namespace {

// A block above the first "## " heading has an empty section, which the test counts among the
// server's steps.
struct Block {
    std::string section; // the "## " heading it is under
    std::string text;
};

// A file that cannot be opened reads as "", so callers find out by checking the text.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Block> shBlocks(const std::filesystem::path& page) {
    std::vector<Block> blocks;
    std::istringstream lines(readText(page));
    std::string line;
    std::string section;
    bool inBlock = false;
    while (std::getline(lines, line)) {
        // Tested before the headings, so a shell comment that begins with "## " inside a block
        // stays part of its text and does not start a section.
        if (inBlock) {
            if (line == "```") {
                inBlock = false;
            } else {
                // getline drops the line feed, and without it the commands would run together.
                // back() is the block pushed at the opening fence, so the vector cannot be empty
                // here.
                blocks.back().text += line + "\n";
            }
        } else if (line.rfind("## ", 0) == 0) {
            // "### " does not match, its third character being '#', so blocks under a subheading
            // keep the section of the "## " heading above.
            section = line.substr(3);
        } else if (line == "```sh") {
            inBlock = true;
            blocks.push_back({section, ""});
        }
    }
    return blocks;
}

// Binding to port 0 lets the system pick an unused port. The socket closes when Python exits,
// which leaves the port for the server to bind. The result is 0 when no number could be had, so
// the caller must check it.
int freePort() {
    const std::string command = "/usr/bin/python3 -c 'import socket; s = socket.socket(); "
                                "s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])'";
    FILE* pipe = popen(command.c_str(), "r");
    int port = 0;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%d", &port) != 1) {
            port = 0;
        }
        pclose(pipe);
    }
    return port;
}

int shell(const std::string& command) {
    return std::system(command.c_str());
}

class OfficeDocTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the page's steps run as several Unix users, which only root can make";
        }
        // Names of the test's own, so that nothing of the machine's is touched.
        const std::string tag = "dt" + std::to_string(::getpid() % 100000);
        group = tag + "g";
        for (const char* who : {"servidor", "estacao1", "estacao2", "estacao3"}) {
            const std::string account = tag + who;
            // A stale account of a killed run with the same number goes first; another program holding
            // the lock on the user database is waited out a little.
            ASSERT_EQ(shell("userdel '" + account +
                            "' 2>/dev/null; for try in 1 2 3 4 5; do useradd -M -N -s "
                            "/bin/bash '" +
                            account + "' && exit 0; sleep 1; done; exit 1"),
                      0)
                << account;
            accounts[who] = account;
        }
        // The accounts reach the test's folder; each home is its owner's alone.
        std::filesystem::permissions(
            dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                            std::filesystem::perms::others_exec);
        for (const auto& [who, account] : accounts) {
            std::filesystem::create_directories(dir / who);
            ASSERT_EQ(shell("chown '" + account + "' '" + (dir / who).string() + "' && chmod 700 '" +
                            (dir / who).string() + "'"),
                      0);
        }
        copyPrograms();
    }

    void TearDown() override {
        // Whatever became of the page's last step, the server it started does not outlive the test.
        const std::filesystem::path pidFile = dir / "servidor" / "dimesc-server.pid";
        if (std::filesystem::exists(pidFile)) {
            (void)shell("kill $(cat '" + pidFile.string() + "') 2>/dev/null");
        }
        for (const auto& [who, account] : accounts) {
            (void)shell("userdel '" + account + "' 2>/dev/null");
        }
        if (!group.empty()) {
            (void)shell("groupdel '" + group + "' 2>/dev/null");
        }
    }

    // The programs, where the accounts can run them even when the build tree is in a folder only root
    // may enter; the module beside them, as installed.
    void copyPrograms() {
        const std::filesystem::path bin = dir / "programas" / "bin";
        const std::filesystem::path lib = dir / "programas" / "lib";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(lib);
        for (const char* program : {"dimesc-host", "dimesc-server"}) {
            std::filesystem::copy_file(std::filesystem::path(DIMESC_BIN_DIR) / program, bin / program);
        }
        for (const auto& entry : std::filesystem::directory_iterator(DIMESC_LIB_DIR)) {
            if (entry.path().extension() == ".so") {
                std::filesystem::copy_file(entry.path(), lib / entry.path().filename());
            }
        }
        (void)shell("chmod -R a+rX '" + (dir / "programas").string() + "'");
    }

    // Runs the blocks as `who` (root, or one of the test's accounts) in its home, with the page's
    // variables and its own; their output is returned, the status checked.
    std::string runAs(const std::string& who, const std::vector<const Block*>& blocks,
                      const std::string& ownVariables = "") {
        const bool asRoot = who == "root";
        const std::filesystem::path home = dir / who;
        std::filesystem::create_directories(home);
        std::string script = "set -euo pipefail\nexport HOME='" + home.string() + "'\ncd \"$HOME\"\n" +
                             variables + ownVariables;
        for (const Block* block : blocks) {
            script += block->text;
        }
        const std::filesystem::path file = dir / ("steps-" + who + ".sh");
        std::ofstream(file) << script;
        std::filesystem::permissions(file, std::filesystem::perms::others_read,
                                     std::filesystem::perm_options::add);
        const std::filesystem::path output = dir / ("steps-" + who + ".out");
        const std::string runner = asRoot ? "" : "runuser -u '" + accounts.at(who) + "' -- ";
        const int status =
            shell(runner + "bash '" + file.string() + "' >'" + output.string() + "' 2>&1 </dev/null");
        const std::string text = readText(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << who << ":\n"
                                                                   << script << "\n---\n"
                                                                   << text;
        return text;
    }

    TempDir dir;
    PgCluster cluster;
    std::string group;
    std::map<std::string, std::string> accounts; // the page's people -> the test's Unix accounts
    // The test must fill this before its first runIn, which puts it at the head of the script.
    std::string variables;
};

// The first line of the text that holds the part, or "" when none does.
std::string lineWith(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(part) != std::string::npos) {
            return line;
        }
    }
    return "";
}

TEST_F(OfficeDocTest, ThePageTakesAnEmptyClusterToAServerAndThreeWorkstations) {
    const std::string admin = cluster.uri(); // postgresql://postgres@127.0.0.1:PORT/postgres
    const std::string hostPort = admin.substr(admin.find('@') + 1, admin.rfind('/') - admin.find('@') - 1);
    std::random_device random;
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string serverPassword = "s" + std::to_string(random());
    const std::filesystem::path outputDir = dir / "dime";
    // Workstations reach the server by a name, as an office does: the certificate is made for it.
    std::string members;
    for (const auto& [who, account] : accounts) {
        members += account + " ";
    }
    variables =
        "export PATH='" + (dir / "programas" / "bin").string() + "':\"$PATH\"\n" +
        "export LD_LIBRARY_PATH='" + (dir / "programas" / "lib").string() + "'\n" +
        "export DIMESC_GROUP=" + group + " DIMESC_GROUP_MEMBERS='" + members + "'\n" +
        "export PGHOST=127.0.0.1 PGPORT=" + hostPort.substr(hostPort.find(':') + 1) + "\n" +
        "export DIMESC_DB_PASSWORD=" + serverPassword + " DIMESC_STATION_PASSWORD=e" +
        std::to_string(random()) + "\n" +
        "export DIMESC_SERVER=localhost DIMESC_LISTEN_HOST=127.0.0.1 DIMESC_PORT=" + std::to_string(port) +
        "\nexport DIMESC_OUTPUT_DIR='" + outputDir.string() + "'\n";

    const std::vector<Block> blocks = shBlocks(std::string(DIMESC_SOURCE_DIR) + "/docs/office.md");
    std::vector<const Block*> folder;
    std::vector<const Block*> server;
    std::vector<const Block*> workstation;
    std::vector<const Block*> afterwards;
    std::vector<const Block*> stopping;
    for (const Block& block : blocks) {
        auto& into = block.section.find("shared folder") != std::string::npos   ? folder
                     : block.section.find("workstation") != std::string::npos   ? workstation
                     : block.section.find("What was done") != std::string::npos ? afterwards
                     : block.section.find("Stopping") != std::string::npos      ? stopping
                                                                                : server;
        into.push_back(&block);
    }
    ASSERT_EQ(folder.size(), 1u);
    ASSERT_GE(server.size(), 6u);
    ASSERT_GE(workstation.size(), 4u);
    ASSERT_EQ(afterwards.size(), 1u);
    ASSERT_EQ(stopping.size(), 1u);

    runAs("root", folder);
    struct stat shared {};
    ASSERT_EQ(::stat(outputDir.c_str(), &shared), 0);
    EXPECT_EQ(shared.st_mode & 07777, 02770u) << std::oct << shared.st_mode;

    const std::string serverOutput = runAs("servidor", server);
    const std::string fingerprint = lineWith(serverOutput, "Fingerprint=");
    ASSERT_NE(fingerprint, "") << serverOutput;
    EXPECT_NE(serverOutput.find("ana\t01,02\nbruno\t01\ncarla\tall\n"), std::string::npos) << serverOutput;
    const auto keyPermissions =
        std::filesystem::status(dir / "servidor" / "tls" / "dimesc-servidor.key").permissions();
    EXPECT_EQ(keyPermissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);

    std::vector<std::string> passwords;
    for (const auto& [station, user] :
         {std::pair{"estacao1", "ana"}, {"estacao2", "bruno"}, {"estacao3", "carla"}}) {
        SCOPED_TRACE(station);
        // The password the person was handed, typed nowhere but in the person's own environment.
        std::string password = readText(dir / "servidor" / "senhas" / user);
        password = password.substr(0, password.find('\n'));
        ASSERT_FALSE(password.empty());
        passwords.push_back(password);
        const std::string output =
            runAs(station, workstation,
                  "export DIMESC_USER=" + std::string(user) + " DIMESC_PASSWORD='" + password + "'\n");
        EXPECT_EQ(lineWith(output, "Fingerprint="), fingerprint) << output;
        EXPECT_NE(output.find("[\"OK\",{\"$packet\""), std::string::npos) << output;
        EXPECT_NE(output.find("Registro de Entradas e Saídas 2009"), std::string::npos) << output;
        EXPECT_NE(output.find("\n3\n"), std::string::npos) << output; // the demo's three companies
        EXPECT_NE(output.find("\n" + (outputDir / "DIME0309.TXT").string() + "\n"), std::string::npos)
            << output;
        EXPECT_EQ(output.find(password), std::string::npos) << output;
        EXPECT_FALSE(std::filesystem::exists(dir / station / ".dimesc-netrc"));
        const std::string settings = readText(dir / station / "dimesc.ini");
        EXPECT_NE(settings.find("Host=localhost\nPort=" + std::to_string(port) + "\nTls=1\nCaFile=" +
                                (dir / station / "dimesc-servidor.pem").string() + "\nUser=" + user + "\n"),
                  std::string::npos)
            << settings;
        EXPECT_NE(settings.find("Driver=postgresql\nConnection=postgresql://dimesc_estacao@127.0.0.1:"),
                  std::string::npos)
            << settings;
        // Each station replaced the one before's file: the group may read and write what any member
        // wrote, and the file belongs to the group.
        struct stat written {};
        ASSERT_EQ(::stat((outputDir / "DIME0309.TXT").c_str(), &written), 0);
        EXPECT_EQ(written.st_mode & 0777, 0660u) << std::oct << written.st_mode;
        EXPECT_EQ(written.st_uid, ::getpwnam(accounts.at(station).c_str())->pw_uid);
        EXPECT_EQ(written.st_gid, ::getgrnam(group.c_str())->gr_gid);
    }

    const std::string audit = runAs("servidor", afterwards);
    for (const std::string user : {"ana", "bruno", "carla"}) {
        const std::string line = lineWith(audit, "\t" + user + "\t01\t251234567\texport\trun=");
        EXPECT_NE(line.find(" lines=26"), std::string::npos) << user << ":\n" << audit;
    }
    const std::string log = readText(dir / "servidor" / "dimesc-server.log");
    EXPECT_NE(log.find("serving Fis06200.rdmDimeSC on 127.0.0.1:" + std::to_string(port) + " (HTTPS only)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(serverPassword), std::string::npos) << log;
    for (const std::string& password : passwords) {
        EXPECT_EQ(log.find(password), std::string::npos) << log;
    }
    runAs("servidor", stopping);
}

} // namespace
} // namespace dimesc::testing
