// docs/office.md, tried as written: its sh blocks run in order against a PostgreSQL cluster of the
// test's own, with the values the page's table gives for the tests; the workstation steps run three
// times, each in a folder (and home) of its own, as the three people the server's steps made users of.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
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

class OfficeDocTest : public ::testing::Test {
  protected:
    // Runs before the members are destroyed, so the pid file can still be read. It matters when a
    // fatal check ends the test before the page's stopping step. The result is dropped because the
    // process may already be gone.
    void TearDown() override {
        // Whatever became of the page's last step, the server it started does not outlive the test.
        const std::filesystem::path pidFile = dir / "servidor" / "dimesc-server.pid";
        if (std::filesystem::exists(pidFile)) {
            (void)std::system(("kill $(cat '" + pidFile.string() + "') 2>/dev/null").c_str());
        }
    }

    // Runs the blocks in a folder that is also the home of the user who types them, with the page's
    // variables and that user's own; their output is returned, the status checked.
    std::string runIn(const std::string& who, const std::vector<const Block*>& blocks,
                      const std::string& ownVariables = "") {
        // A second call with the same name returns to the same folder: files from earlier steps
        // are still there, but shell variables are not, as each call is a new bash.
        const std::filesystem::path home = dir / who;
        std::filesystem::create_directories(home);
        // With these options a failing command, an unset variable or a failed stage of a pipeline
        // normally ends the script, so its one status speaks for the blocks together.
        std::string script = "set -euo pipefail\nexport HOME='" + home.string() + "'\ncd \"$HOME\"\n" +
                             variables + ownVariables;
        for (const Block* block : blocks) {
            script += block->text;
        }
        const std::filesystem::path file = home / "steps.sh";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before bash reads it.
        std::ofstream(file) << script;
        const std::filesystem::path output = home / "steps.out";
        // Standard input is empty, so a command that prompts meets end of file and does not wait
        // for a person. Both output streams go to one file, so checks on the returned text cover
        // errors too.
        const int status =
            std::system(("bash '" + file.string() + "' >'" + output.string() + "' 2>&1 </dev/null").c_str());
        const std::string text = readText(output);
        // system() returns a wait status, and an exit code can be read from it only if the shell
        // ended normally. The check is not fatal because ASSERT needs a function that returns
        // void.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << who << ":\n"
                                                                   << script << "\n---\n"
                                                                   << text;
        return text;
    }

    TempDir dir;
    PgCluster cluster;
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
    // The log is searched for this password at the end; a number drawn for each run makes a chance
    // match unlikely.
    const std::string serverPassword = "s" + std::to_string(random());
    const std::filesystem::path outputDir = dir / "dime";
    // Workstations reach the server by a name, as an office does: the certificate is made for it.
    variables =
        "export PATH='" + std::string(DIMESC_BIN_DIR) + "':\"$PATH\"\n" +
        "export PGHOST=127.0.0.1 PGPORT=" + hostPort.substr(hostPort.find(':') + 1) + "\n" +
        "export DIMESC_DB_PASSWORD=" + serverPassword + " DIMESC_STATION_PASSWORD=e" +
        std::to_string(random()) + "\n" +
        "export DIMESC_SERVER=localhost DIMESC_LISTEN_HOST=127.0.0.1 DIMESC_PORT=" + std::to_string(port) +
        "\nexport DIMESC_OUTPUT_DIR='" + outputDir.string() + "'\n";

    // The four groups below hold pointers into this vector, so it must outlive them and stay
    // unchanged.
    const std::vector<Block> blocks = shBlocks(std::string(DIMESC_SOURCE_DIR) + "/docs/office.md");
    std::vector<const Block*> server;
    std::vector<const Block*> workstation;
    std::vector<const Block*> afterwards;
    std::vector<const Block*> stopping;
    // The first matching heading decides, and a heading that matches none falls to the server's
    // steps. Blocks keep the page's order within their group.
    for (const Block& block : blocks) {
        auto& into = block.section.find("workstation") != std::string::npos     ? workstation
                     : block.section.find("What was done") != std::string::npos ? afterwards
                     : block.section.find("Stopping") != std::string::npos      ? stopping
                                                                                : server;
        into.push_back(&block);
    }
    // These counts catch a renamed heading: without "Stopping" in it, that block would run among
    // the server's steps and its own group would be empty.
    ASSERT_GE(server.size(), 6u);
    ASSERT_GE(workstation.size(), 4u);
    ASSERT_EQ(afterwards.size(), 1u);
    ASSERT_EQ(stopping.size(), 1u);

    // The server these steps start has to keep running after the script ends, since the
    // workstations connect to it next.
    const std::string serverOutput = runIn("servidor", server);
    const std::string fingerprint = lineWith(serverOutput, "Fingerprint=");
    ASSERT_NE(fingerprint, "") << serverOutput;
    EXPECT_NE(serverOutput.find("ana\t01,02\nbruno\t01\ncarla\tall\n"), std::string::npos) << serverOutput;
    // A missing key fails as well: its permissions are reported as unknown, a value that has the
    // masked bits set.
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
        // Keeps the first line; if there is no line feed, find gives npos and the whole text is
        // kept.
        password = password.substr(0, password.find('\n'));
        // An empty password would be found in any text, so the search of the output below would
        // mean nothing.
        ASSERT_FALSE(password.empty());
        passwords.push_back(password);
        const std::string output =
            runIn(station, workstation,
                  "export DIMESC_USER=" + std::string(user) + " DIMESC_PASSWORD='" + password + "'\n");
        // The whole line is compared, so the workstation must show the very fingerprint the
        // server's steps printed.
        EXPECT_EQ(lineWith(output, "Fingerprint="), fingerprint) << output;
        EXPECT_NE(output.find("[\"OK\",{\"$packet\""), std::string::npos) << output;
        EXPECT_NE(output.find("Registro de Entradas e Saídas 2009"), std::string::npos) << output;
        // The line feeds on both sides require a line that is just 3, so 13 or 30 does not pass.
        EXPECT_NE(output.find("\n3\n"), std::string::npos) << output; // the demo's three companies
        EXPECT_NE(output.find("\n" + (outputDir / "DIME0309.TXT").string() + "\n"), std::string::npos)
            << output;
        EXPECT_EQ(output.find(password), std::string::npos) << output;
        EXPECT_FALSE(std::filesystem::exists(dir / station / ".dimesc-netrc"));
        const std::string settings = readText(dir / station / "dimesc.ini");
        // One search over adjacent lines pins their order as well as their values, and the CaFile
        // path must lie in this station's own folder.
        EXPECT_NE(settings.find("Host=localhost\nPort=" + std::to_string(port) + "\nTls=1\nCaFile=" +
                                (dir / station / "dimesc-servidor.pem").string() + "\nUser=" + user + "\n"),
                  std::string::npos)
            << settings;
        EXPECT_NE(settings.find("Driver=postgresql\nConnection=postgresql://dimesc_estacao@127.0.0.1:"),
                  std::string::npos)
            << settings;
    }

    // Runs after the three stations, so that each person's export is there to be listed.
    const std::string audit = runIn("servidor", afterwards);
    for (const std::string user : {"ana", "bruno", "carla"}) {
        const std::string line = lineWith(audit, "\t" + user + "\t01\t251234567\texport\trun=");
        // If no line matches, lineWith gives "" and this search fails, so a missing export is
        // caught here too.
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
    // Last, because the steps above need the server running. runIn checks the status itself, so
    // its output is not needed.
    runIn("servidor", stopping);
}

} // namespace
} // namespace dimesc::testing
