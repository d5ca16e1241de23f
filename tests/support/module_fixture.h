#pragma once
// A fixture for tests of the module's screens: a demo database in a fresh temporary folder, opened in the
// host's database module; the reference server on a free loopback port with an output folder; host
// settings pointing at it; recording host services; a fixed clock; and a host main window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "export/Cli_fis06200.h"
#include "params/param_values.h"
#include "platform/db/database_module.h"
#include "platform/library/settings.h"
#include "platform/ui/gestures.h"
#include "platform/ui/recording_services.h"
#include "server/cli/demo_data.h"
#include "server/reference_server.h"
#include "server/storage/schema.h"
#include "server/storage/storage.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_dir.h"

namespace dimesc::testing {

// A SQLite file or a PostgreSQL URI.
inline void createDemoDatabase(const std::string& database) {
    server::Database db(database, server::Database::Mode::Create);
    server::createSchema(db);
    server::loadDemoData(db);
}

class ModuleFixture : public ::testing::Test {
  protected:
    // The host's database module reads the demo file; the server keeps its data on this engine.
    virtual server::Engine serverEngine() const { return server::Engine::Sqlite; }

    void SetUp() override {
        dbPath = (dir / "dimesc.db").string();
        outputDir = dir / "out";
        std::filesystem::create_directories(outputDir);
        createDemoDatabase(dbPath);
        serverDb = dbPath;
        if (serverEngine() == server::Engine::Postgres) {
            serverPg.emplace();
            serverDb = serverPg->uri();
            createDemoDatabase(serverDb);
        }
        startServer();
        db::dtmDBGeral().open("sqlite", dbPath);
        scope = std::make_unique<ui::ApplicationScope>(services);
        ui::Application().clock().setToday({2009, 4, 15});
        mainWindow = ui::Application().CreateForm<ui::TForm>("frmPrincipal");
        mainWindow->setFormStyle(ui::fsMDIForm);
        ui::Application().setMainForm(mainWindow);
    }

    void TearDown() override {
        if (boIdCriado && frmDimeSC != nullptr) {
            ui::Application().dispatch([] { frmDimeSC->Close(); });
        }
        scope.reset();
        boIdCriado = false;
        frmDimeSC = nullptr;
        clearParamValues();
        stopServer();
        db::dtmDBGeral().close();
    }

    // Starts the server (again on the same port when it ran before).
    void startServer() {
        server =
            std::make_unique<server::ReferenceServer>(server::defaultConfig(serverDb, outputDir.string()));
        port = server->start("127.0.0.1", port);
        lib::hostSettings().appServerHost = "127.0.0.1";
        lib::hostSettings().appServerPort = port;
    }

    void stopServer() {
        if (server) {
            server->stop();
            server.reset();
        }
    }

    // The host's entry call, as a gesture of the host's menu.
    TfrmDimeSC& openExportScreen() {
        ui::Application().dispatch([] { IniProc(); });
        if (frmDimeSC == nullptr) {
            throw std::runtime_error("the export screen did not open");
        }
        return *frmDimeSC;
    }

    // A user puts the focus on the control and types the text key by key.
    ui::Outcome typeInto(ui::TWinControl& control, std::string_view text) {
        const ui::Outcome focused = ui::gesture::focus(control);
        if (focused != ui::Outcome::Done) {
            return focused;
        }
        return ui::gesture::typeText(control, text);
    }

    // Types into the control and leaves it with Tab, so the checks of leaving it run.
    ui::Outcome typeAndTab(ui::TWinControl& control, std::string_view text) {
        const ui::Outcome typed = typeInto(control, text);
        if (typed != ui::Outcome::Done) {
            return typed;
        }
        return ui::gesture::tab(*control.form());
    }

    TempDir dir;
    std::string dbPath;
    std::optional<PgDatabase> serverPg;
    std::string serverDb; // the demo file, or a PostgreSQL database of the test's own
    std::filesystem::path outputDir;
    int port = 0;
    std::unique_ptr<server::ReferenceServer> server;
    ui::RecordingServices services;
    std::unique_ptr<ui::ApplicationScope> scope;
    ui::TForm* mainWindow = nullptr;
};

} // namespace dimesc::testing
