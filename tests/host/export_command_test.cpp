// dimesc-host export end to end: the real host binary loads the real module, drives the export
// screen against dimesc-server over loopback on a fresh demo database, and is judged by its exit
// status, its standard error and the files it leaves.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "child_process.h"
#include "server/storage.h"
#include "support/engines.h"
#include "support/module_fixture.h"
#include "support/pg_cluster.h"

namespace dimesc::testing {
namespace {

const std::string Success = "info: Exportação foi concluída com sucesso.  ";

// The demo's company with a complete parameter record and locked maps for January to March 2009.
const std::vector<std::string> DemoSelection = {"--tax",     "01",     "--company", "01",   "--registration",
                                                "251234567", "--from", "01/2009",   "--to", "03/2009"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every parameter of the record, as the parameters screen would store them.
const std::vector<std::string> AllParams = {
    "--param", "STCLASSE=7",     "--param", "STNUMTRAB=3",       "--param", "STTIPODECLARACAO=1",
    "--param", "STTIPOREGIME=9", "--param", "STCONSOLIDADA=1",   "--param", "STCENTRALIZADA=2",
    "--param", "STMOVIMENTO=3",  "--param", "STTRIBUTARIO=2",    "--param", "STESCCONTABIL=1",
    "--param", "STINCFISCAL=2",  "--param", "STGERINVENTARIO=1", "--param", "STTPATIVIDADE=01"};

class HostExport : public ::testing::Test {
  protected:
    // The host reads its lookups from the demo file; the server keeps its data on this engine.
    virtual server::Engine serverEngine() const { return server::Engine::Sqlite; }

    void SetUp() override {
        std::filesystem::create_directories(outputDir);
        serverDb = dbPath.string();
        if (serverEngine() == server::Engine::Postgres) {
            serverPg.emplace();
            serverDb = serverPg->uri();
            const RunResult hostInit =
                runChild({serverBin, "init-db", "--db", dbPath.string(), "--demo"}, dir.path());
            ASSERT_EQ(hostInit.status, 0) << hostInit.out;
        }
        const RunResult init = runChild({serverBin, "init-db", "--db", serverDb, "--demo"}, dir.path());
        ASSERT_EQ(init.status, 0) << init.out;
        server = std::make_unique<ServerProcess>(serverBin, serverDb, outputDir, dir.path());
        writeConfig(configFile, "[AppServer]\nHost=127.0.0.1\nPort=" + std::to_string(server->port()) +
                                    "\n[Database]\nDriver=sqlite\nPath=" + dbPath.string() + "\n");
    }

    static void writeConfig(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text;
    }

    // dimesc-host --config FILE export ARGS --today 2009-04-15
    RunResult host(const std::vector<std::string>& args, const std::filesystem::path& config) {
        return runChild(std::vector<std::string>{hostBin, "--config", config.string(), "export"} + args +
                            std::vector<std::string>{"--today", "2009-04-15"},
                        dir.path());
    }
    RunResult host(const std::vector<std::string>& args) { return host(args, configFile); }

    std::vector<std::string> outputFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(outputDir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The stored parameter record of a pair, fields STCLASSE ... STTPATIVIDADE joined by '|'; empty
    // when there is none.
    std::string storedParams(const std::string& empresa, const std::string& inscricao) {
        server::Database db(serverDb);
        server::Statement select(db,
                                 "SELECT STCLASSE || '|' || STNUMTRAB || '|' || STTIPODECLARACAO || '|' || "
                                 "STTIPOREGIME || '|' || STCONSOLIDADA || '|' || STCENTRALIZADA || '|' || "
                                 "STMOVIMENTO || '|' || STTRIBUTARIO || '|' || STESCCONTABIL || '|' || "
                                 "STINCFISCAL || '|' || STGERINVENTARIO || '|' || STTPATIVIDADE "
                                 "FROM PARAMDIMESC WHERE CDEMPRESA = ?1 AND CDINSCRICAO = ?2");
        select.bind(1, empresa).bind(2, inscricao);
        return select.step() ? std::string(select.text(0)) : std::string();
    }

    void deleteParams(const std::string& empresa, const std::string& inscricao) {
        server::Database db(serverDb);
        server::Statement remove(db, "DELETE FROM PARAMDIMESC WHERE CDEMPRESA = ?1 AND CDINSCRICAO = ?2");
        remove.bind(1, empresa).bind(2, inscricao).run();
    }

    const std::string hostBin = DIMESC_BIN_DIR "/dimesc-host";
    const std::string serverBin = DIMESC_BIN_DIR "/dimesc-server";
    TempDir dir;
    const std::filesystem::path dbPath = dir / "dimesc.db";
    std::optional<PgDatabase> serverPg;
    std::string serverDb; // the file, or a PostgreSQL database of the test's own
    const std::filesystem::path outputDir = dir / "out";
    const std::filesystem::path configFile = dir / "host.ini";
    std::unique_ptr<ServerProcess> server;
};

// The cases whose outcome depends on the server's data run with the server on each engine.
class HostExportOnEachEngine : public HostExport, public ::testing::WithParamInterface<server::Engine> {
  protected:
    server::Engine serverEngine() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Engines, HostExportOnEachEngine, allEngines(), engineName);

TEST_P(HostExportOnEachEngine, ExportsTheDeclarationWithEveryOptionTyped) {
    const RunResult run =
        host(DemoSelection + std::vector<std::string>{"--book", "1", "--balance-sheet", "--asset", "1",
                                                      "--liabilities", "02", "--result", "03", "--expenses",
                                                      "04", "--accounting-month", "03/2009", "--file",
                                                      "DIME0309.TXT", "--param", "STTIPOREGIME=7"});

    ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.errLines);
    // The question the final month answers is not written without --verbose.
    EXPECT_EQ(run.errLines, std::vector<std::string>{Success});
    ASSERT_EQ(outputFiles(), std::vector<std::string>{"DIME0309.TXT"});
    const std::string file = readFile(outputDir / "DIME0309.TXT");
    ASSERT_GT(file.size(), 2u);
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    for (const std::string& line : linesOf(file)) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r') << line;
    }
    // The --param value went over the loaded record and was saved by the screen's confirm.
    EXPECT_EQ(storedParams("01", "251234567"), "00001|25|1|7|1|1|3|2|1|2|2|001");
}

TEST_F(HostExport, AnswersTheFinalMonthQuestionAndWritesItOnlyWhenVerbose) {
    const RunResult run = host(DemoSelection + std::vector<std::string>{"--file", "A.TXT", "--verbose"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errLines, (std::vector<std::string>{"error: Data final deve ser informada.", Success}));
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"A.TXT"});
}

struct MessageCase {
    const char* name;
    std::vector<std::string> args;
    std::string line;
};

void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.name;
}

class HostExportMessage : public HostExport, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(HostExportMessage, EndsTheRunWithStatusOneAndWritesNothing) {
    const RunResult run = host(GetParam().args);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errLines, std::vector<std::string>{GetParam().line});
    EXPECT_TRUE(outputFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostExportMessage,
    ::testing::Values(
        MessageCase{"UnknownTax", {"--tax", "09", "--company", "01"}, "error: Imposto não cadastrado. "},
        // No value waits for the final month, so the question ends the run.
        MessageCase{"InitialMonthWithoutFinal",
                    {"--tax", "01", "--company", "01", "--registration", "251234567", "--from", "01/2009",
                     "--file", "A.TXT"},
                    "error: Data final deve ser informada."},
        MessageCase{"RefusedFileNameCharacter", DemoSelection + std::vector<std::string>{"--file", "A/B"},
                    "error: O arquivo deve conter um nome válido."},
        MessageCase{"UnlockedMonth",
                    {"--tax", "01", "--company", "01", "--registration", "251234567", "--from", "04/2009",
                     "--to", "04/2009", "--file", "A.TXT"},
                    "error: Para geração da declaração acessória o mapa deve estar bloqueado."}),
    [](const auto& test) { return std::string(test.param.name); });

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string says;
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

class HostExportUsage : public HostExport, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(HostExportUsage, IsRefusedWithStatus64) {
    const RunResult run = host(GetParam().args);

    EXPECT_EQ(run.status, 64);
    std::string err;
    for (const std::string& line : run.errLines) {
        err += line + "\n";
    }
    EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
    EXPECT_EQ(err.find("info:"), std::string::npos) << err;
    EXPECT_TRUE(outputFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostExportUsage,
    ::testing::Values(
        // Tax 03 asks for no registration, so the field is disabled when the driver reaches it.
        UsageCase{"RegistrationOfATaxWithoutOne",
                  {"--tax", "03", "--company", "01", "--registration", "251234567"},
                  "--registration is given, but the field edtNrInscricao is disabled"},
        UsageCase{"StatementWithoutBalanceSheet",
                  DemoSelection + std::vector<std::string>{"--liabilities", "02"},
                  "--liabilities is given, but the field medPassivo is disabled"},
        UsageCase{"UnknownParamField",
                  {"--tax", "01", "--param", "STREGIME=2"},
                  "STREGIME is not a parameter field"},
        UsageCase{"ParamValueWithoutItem", {"--tax", "01", "--param", "STTIPOREGIME=4"}, "selects no item"},
        UsageCase{"ParamWithoutValue", {"--tax", "01", "--param", "STTIPOREGIME"}, "is not FIELD=VALUE"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_P(HostExportOnEachEngine, MissingParametersAreCompletedByTheParamValues) {
    deleteParams("01", "251234567");

    // The parameters screen opens empty; without values its confirm is refused and cancelled.
    const RunResult refused = host(DemoSelection + std::vector<std::string>{"--file", "A.TXT"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errLines, std::vector<std::string>{"error: Classe de Vencimento deve ser informado."});
    EXPECT_EQ(storedParams("01", "251234567"), "");

    const RunResult completed = host(DemoSelection + std::vector<std::string>{"--file", "A.TXT"} + AllParams);
    EXPECT_EQ(completed.status, 0) << ::testing::PrintToString(completed.errLines);
    EXPECT_EQ(completed.errLines, std::vector<std::string>{Success});
    // The due class was adjusted when the driver left its field; the activity 01 selected item 001.
    EXPECT_EQ(storedParams("01", "251234567"), "00007|3|1|9|1|2|3|2|1|2|1|001");
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"A.TXT"});
}

TEST_F(HostExport, ServerNotRunningEndsWithAFailure) {
    server->stop();

    const RunResult run = host(DemoSelection + std::vector<std::string>{"--file", "A.TXT"});

    EXPECT_EQ(run.status, 2);
    ASSERT_FALSE(run.errLines.empty());
    EXPECT_EQ(run.errLines.back().rfind("failure: ", 0), 0u) << run.errLines.back();
    EXPECT_TRUE(outputFiles().empty());
}

TEST_F(HostExport, FindsItsSettingsByOptionThenEnvironmentThenCurrentDirectory) {
    const std::filesystem::path wrong = dir / "wrong.ini";
    writeConfig(wrong, "[Database]\nPath=" + (dir / "missing.db").string() + "\n");
    const std::vector<std::string> unknownTax = {"export", "--tax", "09"};
    const std::string unknownTaxLine = "error: Imposto não cadastrado. ";

    const RunResult optionFirst =
        runChild(std::vector<std::string>{hostBin, "--config", configFile.string()} + unknownTax, dir.path(),
                 {"DIMESC_CONFIG=" + wrong.string()});
    EXPECT_EQ(optionFirst.errLines, std::vector<std::string>{unknownTaxLine});

    const RunResult fromEnvironment = runChild(std::vector<std::string>{hostBin} + unknownTax, dir.path(),
                                               {"DIMESC_CONFIG=" + configFile.string()});
    EXPECT_EQ(fromEnvironment.errLines, std::vector<std::string>{unknownTaxLine});

    std::filesystem::copy_file(configFile, dir / "dimesc.ini");
    const RunResult fromCurrentDir = runChild(std::vector<std::string>{hostBin} + unknownTax, dir.path());
    EXPECT_EQ(fromCurrentDir.errLines, std::vector<std::string>{unknownTaxLine});

    const RunResult missingNamed = runChild(
        std::vector<std::string>{hostBin, "--config", (dir / "none.ini").string()} + unknownTax, dir.path());
    EXPECT_EQ(missingNamed.status, 64);
}

TEST_F(HostExport, HostThatCannotStartEndsWithAFailure) {
    struct Case {
        const char* settings;
        const char* says;
    };
    const Case cases[] = {
        {"[Host]\nModule=libabsent.so\n", "failure: Módulo 'libabsent.so' não encontrado"},
        {"[Database]\nPath=/nonexistent/dimesc.db\n", "failure: Não foi possível abrir o banco de dados"},
    };
    for (const Case& c : cases) {
        writeConfig(configFile, c.settings);
        const RunResult run = host({"--tax", "01"});
        EXPECT_EQ(run.status, 2) << c.settings;
        ASSERT_EQ(run.errLines.size(), 1u) << c.settings;
        EXPECT_EQ(run.errLines[0].rfind(c.says, 0), 0u) << run.errLines[0];
    }
}

} // namespace
} // namespace dimesc::testing
