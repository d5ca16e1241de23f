#pragma once
// The end-to-end fixture of dimesc-host: a fresh demo database in a temporary folder, dimesc-server on
// loopback serving it, and a settings file pointing the host at both.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>

#include "child_process.h"
#include "server/storage/storage.h"
#include "support/module_fixture.h"
#include "support/pg_cluster.h"

namespace dimesc::testing {

inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline const std::string Success = "info: Exportação foi concluída com sucesso.  ";

// The demo's company with a complete parameter record and locked maps for January to March 2009.
inline const std::vector<std::string> DemoSelection = {
    "--tax", "01", "--company", "01", "--registration", "251234567", "--from", "01/2009", "--to", "03/2009"};

// Every parameter of the record, as the parameters screen would store them.
inline const std::vector<std::string> AllParams = {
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
        const RunResult init =
            runChild(std::vector<std::string>{serverBin, "init-db", "--db", serverDb, "--demo"} + extraInit,
                     dir.path());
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

    std::vector<std::string> extraInit; // more init-db options, set by a derived fixture's constructor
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

} // namespace dimesc::testing
