// The export screen on large lookup tables: opening it (the module entry to a connected, ready screen)
// and each leave-the-field lookup of the company and the state registration, on tables of 100,000
// companies and 100,000 registrations. SQLite always; PostgreSQL too when $DIMESC_BENCH_PG names an empty
// database (a libpq URI).
//
// Goals: opening under 20 ms; a leave-the-field lookup under 1 ms (SQLite) and under 2 ms (PostgreSQL).

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "export/Cli_fis06200.h"
#include "platform/db/database_module.h"
#include "platform/library/settings.h"
#include "platform/ui/gestures.h"
#include "platform/ui/recording_services.h"
#include "server/cli/demo_data.h"
#include "server/reference_server.h"
#include "server/storage/schema.h"
#include "server/storage/storage.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dimesc;

// Indexes run from 0 to 99999, the widest that "%05d" keeps at five digits.
constexpr int TableRows = 100000;

// IF NOT EXISTS lets the same script run again on a PostgreSQL database kept from an earlier run.
// INSCRMUNICIP is created but gets no rows here.
const char* const LookupTables =
    "CREATE TABLE IF NOT EXISTS IMPOSTONFE (CDIMPOSTONFE TEXT PRIMARY KEY, "
    "SGIMPOSTONFE TEXT, IDORGARRECADNFE TEXT);"
    "CREATE TABLE IF NOT EXISTS EMPRESA (CDEMPRESA TEXT PRIMARY KEY, NMEMPRESA TEXT);"
    "CREATE TABLE IF NOT EXISTS INSCRESTAD (CDEMPRESA TEXT, CDINSCESTA TEXT, "
    "NRINSJURIEST TEXT, SGESTADO TEXT, PRIMARY KEY (CDEMPRESA, CDINSCESTA));"
    "CREATE TABLE IF NOT EXISTS INSCRMUNICIP (CDEMPRESA TEXT, CDINSCMUNI TEXT, "
    "PRIMARY KEY (CDEMPRESA, CDINSCMUNI));";

// The demo rows the screen is driven with, then one company and one registration per number: the
// generated codes have five digits, so they never meet the demo's two-digit ones.
std::string largeRows() {
    std::string sql = "INSERT INTO IMPOSTONFE VALUES ('01','ICMS','E');"
                      "INSERT INTO EMPRESA VALUES ('01','Indústria de Móveis Catarinense Ltda');"
                      "INSERT INTO INSCRESTAD VALUES ('01','251234567','251234567','SC');";
    std::string empresas = "INSERT INTO EMPRESA VALUES ";
    std::string inscricoes = "INSERT INTO INSCRESTAD VALUES ";
    // Each number gives one tuple in both lists, so every company has exactly one registration.
    // For i = 42 the code is "00042", the name "Empresa 00042" and the registration "000420001".
    for (int i = 0; i < TableRows; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "%05d", i);
        const std::string separator = i == 0 ? "" : ",";
        empresas += separator + "('" + code + "','Empresa " + code + "')";
        inscricoes += separator + "('" + code + "','" + code + "0001','" + code + "0001','SC')";
    }
    return sql + empresas + ";" + inscricoes + ";";
}

// Replaces the rows of the three filled tables, so a second run does not collide with the primary
// keys of the first. Anything those tables held before is lost.
void fillPostgresql(const std::string& uri) {
    // libpq wants PQfinish even for a connection that failed, and the deleter also covers the
    // throws below.
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(uri.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        throw std::runtime_error(PQerrorMessage(connection.get()));
    }
    // Sent in one PQexec, the statements form a single implicit transaction, so a failure leaves
    // the tables as they were. ANALYZE comes last so that the planner's statistics describe the
    // loaded rows.
    const std::string sql =
        std::string(LookupTables) + "TRUNCATE IMPOSTONFE, EMPRESA, INSCRESTAD;" + largeRows() + "ANALYZE;";
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()), &PQclear);
    // PQexec stops at the first failing statement and returns its result, otherwise the last
    // one's, so this one check covers the whole script.
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        throw std::runtime_error(PQresultErrorMessage(result.get()));
    }
}

// The server (on a demo SQLite file) and one lookup database per engine, made once for all benchmarks.
struct World {
    // Members are destroyed in reverse order: the folder goes last, after the server working in
    // it, and `services` outlives the scope built on it.
    testing::TempDir dir;
    std::string sqlitePath = (dir.path() / "lookup.db").string();
    std::string pgUri;
    std::unique_ptr<server::ReferenceServer> appServer;
    ui::RecordingServices services;
    std::unique_ptr<ui::ApplicationScope> scope;

    World() {
        const std::string serverDb = (dir.path() / "server.db").string();
        {
            // The inner block closes both SQLite handles before the server opens its file and the
            // screen its lookups.
            server::Database db(serverDb, server::Database::Mode::Create);
            server::createSchema(db);
            server::loadDemoData(db);
            server::Database lookup(sqlitePath, server::Database::Mode::Create);
            // One transaction around the inserts spares SQLite a commit for each statement.
            lookup.exec(std::string(LookupTables) + "BEGIN;" + largeRows() + "COMMIT;");
        }
        // An empty variable counts as unset: pgUri stays empty and open(1) then returns false.
        if (const char* uri = std::getenv("DIMESC_BENCH_PG"); uri != nullptr && *uri != '\0') {
            pgUri = uri;
            fillPostgresql(pgUri);
        }
        appServer =
            std::make_unique<server::ReferenceServer>(server::defaultConfig(serverDb, dir.path().string()));
        // Port 0 lets the system pick a free port; the one returned goes into the host settings
        // before any screen is opened.
        lib::hostSettings().appServerPort = appServer->start("127.0.0.1", 0);
        scope = std::make_unique<ui::ApplicationScope>(services);
        auto* main = ui::Application().CreateForm<ui::TForm>("frmPrincipal");
        main->setFormStyle(ui::fsMDIForm);
        ui::Application().setMainForm(main);
    }

    static World& get() {
        // Built on the first call, before that benchmark's timed loop, and shared by the later
        // ones.
        static World world;
        return world;
    }

    bool open(int engine) {
        if (engine == 1 && pgUri.empty()) {
            return false;
        }
        // Runs at each start of a benchmark function, so the screen's lookups go to the engine of
        // that run whatever the previous one used.
        db::dtmDBGeral().open(engine == 0 ? "sqlite" : "postgresql", engine == 0 ? sqlitePath : pgUri);
        return true;
    }
};

const char* engineName(int engine) {
    return engine == 0 ? "sqlite" : "postgresql";
}

TfrmDimeSC& openScreen() {
    // The outcome of dispatch is not looked at; the global form pointer tells whether the screen
    // opened.
    ui::Application().dispatch([] { IniProc(); });
    if (frmDimeSC == nullptr) {
        throw std::runtime_error("the export screen did not open");
    }
    return *frmDimeSC;
}

void closeScreen() {
    if (frmDimeSC != nullptr) {
        ui::gesture::closeForm(*frmDimeSC);
    }
}

void BM_OpenExportScreen(benchmark::State& state) {
    World& world = World::get();
    if (!world.open(static_cast<int>(state.range(0)))) {
        state.SkipWithError("$DIMESC_BENCH_PG is not set");
        return;
    }
    for (auto _ : state) {
        openScreen();
        // Closing stays off the clock, yet must happen in each iteration so that the next one
        // opens the screen anew.
        state.PauseTiming();
        closeScreen();
        state.ResumeTiming();
    }
    state.SetLabel(engineName(static_cast<int>(state.range(0))));
}

// One leave-the-field check: the field holds a registered code and its exit handler looks it up.
template <typename Prepare, typename Leave>
void leaveField(benchmark::State& state, Prepare prepare, Leave leave) {
    World& world = World::get();
    if (!world.open(static_cast<int>(state.range(0)))) {
        state.SkipWithError("$DIMESC_BENCH_PG is not set");
        return;
    }
    TfrmDimeSC& screen = openScreen();
    // Runs once and untimed; the loop then repeats only the exit handler on the same filled
    // screen.
    prepare(screen);
    for (auto _ : state) {
        // A refused code would time the wrong path, so the run is marked as failed. The break
        // still leads to closeScreen, leaving no screen open for the next benchmark.
        if (ui::Application().dispatch([&screen, &leave] { leave(screen); }) != ui::Outcome::Done) {
            state.SkipWithError("the check refused the code");
            break;
        }
    }
    closeScreen();
    state.SetLabel(engineName(static_cast<int>(state.range(0))));
}

void BM_LeaveCompany(benchmark::State& state) {
    leaveField(
        state,
        [](TfrmDimeSC& screen) {
            screen.medCdImposto.setText("01");
            screen.medCdEmpresa.setText("01");
        },
        [](TfrmDimeSC& screen) { screen.medCdEmpresaExit(screen.medCdEmpresa); });
}

void BM_LeaveRegistration(benchmark::State& state) {
    leaveField(
        state,
        [](TfrmDimeSC& screen) {
            screen.medCdImposto.setText("01");
            // The tax and company exits run first, in screen order and off the clock, so that only
            // the registration's own check is timed. 251234567 is the registration loaded for
            // company 01.
            ui::Application().dispatch([&screen] { screen.medCdImpostoExit(screen.medCdImposto); });
            screen.medCdEmpresa.setText("01");
            ui::Application().dispatch([&screen] { screen.medCdEmpresaExit(screen.medCdEmpresa); });
            screen.edtNrInscricao.setText("251234567");
        },
        [](TfrmDimeSC& screen) { screen.edtNrInscricaoExit(screen.edtNrInscricao); });
}

// The argument is the engine number read through state.range(0): 0 for SQLite, 1 for PostgreSQL.
BENCHMARK(BM_OpenExportScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeaveCompany)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LeaveRegistration)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
