// docs/office.md, tried as written: its sh blocks run in order against a PostgreSQL cluster of the
// test's own, with the values the page's table gives for the tests; the workstation steps run three
// times, each in a folder (and home) of its own.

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

struct Block {
    std::string section; // the "## " heading it is under
    std::string text;
};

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
        if (inBlock) {
            if (line == "```") {
                inBlock = false;
            } else {
                blocks.back().text += line + "\n";
            }
        } else if (line.rfind("## ", 0) == 0) {
            section = line.substr(3);
        } else if (line == "```sh") {
            inBlock = true;
            blocks.push_back({section, ""});
        }
    }
    return blocks;
}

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
    void TearDown() override {
        // Whatever became of the page's last step, the server it started does not outlive the test.
        const std::filesystem::path pidFile = dir / "servidor" / "dimesc-server.pid";
        if (std::filesystem::exists(pidFile)) {
            (void)std::system(("kill $(cat '" + pidFile.string() + "') 2>/dev/null").c_str());
        }
    }

    // Runs the blocks in a folder that is also the home of the user who types them; their output is
    // returned, the status checked.
    std::string runIn(const std::string& who, const std::vector<const Block*>& blocks) {
        const std::filesystem::path home = dir / who;
        std::filesystem::create_directories(home);
        std::string script =
            "set -euo pipefail\nexport HOME='" + home.string() + "'\ncd \"$HOME\"\n" + variables;
        for (const Block* block : blocks) {
            script += block->text;
        }
        const std::filesystem::path file = home / "steps.sh";
        std::ofstream(file) << script;
        const std::filesystem::path output = home / "steps.out";
        const int status =
            std::system(("bash '" + file.string() + "' >'" + output.string() + "' 2>&1").c_str());
        const std::string text = readText(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << who << ":\n"
                                                                   << script << "\n---\n"
                                                                   << text;
        return text;
    }

    TempDir dir;
    PgCluster cluster;
    std::string variables;
};

TEST_F(OfficeDocTest, ThePageTakesAnEmptyClusterToAServerAndThreeWorkstations) {
    const std::string admin = cluster.uri(); // postgresql://postgres@127.0.0.1:PORT/postgres
    const std::string hostPort = admin.substr(admin.find('@') + 1, admin.rfind('/') - admin.find('@') - 1);
    std::random_device random;
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string serverPassword = "s" + std::to_string(random());
    variables =
        "export PATH='" + std::string(DIMESC_BIN_DIR) + "':\"$PATH\"\n" +
        "export PGHOST=127.0.0.1 PGPORT=" + hostPort.substr(hostPort.find(':') + 1) + "\n" +
        "export DIMESC_DB_PASSWORD=" + serverPassword + " DIMESC_STATION_PASSWORD=e" +
        std::to_string(random()) + "\n" +
        "export DIMESC_SERVER=127.0.0.1 DIMESC_LISTEN_HOST=127.0.0.1 DIMESC_PORT=" + std::to_string(port) +
        "\nexport DIMESC_OUTPUT_DIR='" + (dir / "dime").string() + "'\n";

    const std::vector<Block> blocks = shBlocks(std::string(DIMESC_SOURCE_DIR) + "/docs/office.md");
    std::vector<const Block*> server;
    std::vector<const Block*> workstation;
    std::vector<const Block*> stopping;
    for (const Block& block : blocks) {
        auto& into = block.section.find("workstation") != std::string::npos ? workstation
                     : block.section.find("Stopping") != std::string::npos  ? stopping
                                                                            : server;
        into.push_back(&block);
    }
    ASSERT_GE(server.size(), 4u);
    ASSERT_GE(workstation.size(), 3u);
    ASSERT_EQ(stopping.size(), 1u);

    runIn("servidor", server);
    for (const std::string station : {"estacao1", "estacao2", "estacao3"}) {
        SCOPED_TRACE(station);
        const std::string output = runIn(station, workstation);
        EXPECT_NE(output.find("[\"OK\",{\"$packet\""), std::string::npos) << output;
        EXPECT_NE(output.find("Registro de Entradas e Saídas 2009"), std::string::npos) << output;
        EXPECT_NE(output.find("\n3\n"), std::string::npos) << output; // the demo's three companies
        const std::string settings = readText(dir / station / "dimesc.ini");
        EXPECT_NE(settings.find("Driver=postgresql\nConnection=postgresql://dimesc_estacao@127.0.0.1:"),
                  std::string::npos)
            << settings;
        EXPECT_NE(settings.find("Port=" + std::to_string(port)), std::string::npos) << settings;
    }
    const std::string log = readText(dir / "servidor" / "dimesc-server.log");
    EXPECT_NE(log.find("serving Fis06200.rdmDimeSC on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << log;
    EXPECT_EQ(log.find(serverPassword), std::string::npos) << log;
    runIn("servidor", stopping);
}

} // namespace
} // namespace dimesc::testing
