/*
 * Brings up the host in the order its parts depend on each other: services, database, settings for
 * the screens and the transport, module, main window. The first two are guard members built before
 * the constructor's body runs, so a later failure unwinds them automatically. findForm is a
 * separate lookup among the application's open forms.
 */
#include "host/core/host_session.h"

#include <filesystem>
#include <system_error>

#include "host/core/host_errors.h"
#include "platform/db/database_module.h"
#include "platform/library/settings.h"
#include "platform/net/net_connection.h"

namespace dimesc::host {

HostSession::ServicesInstalled::ServicesInstalled(ui::HostServices& services) {
    // The application is given a pointer, so the services must outlive this guard.
    ui::Application().setServices(&services);
}

HostSession::ServicesInstalled::~ServicesInstalled() {
    ui::Application().setServices(nullptr);
}

HostSession::DatabaseOpen::DatabaseOpen(const HostConfig& config) {
    // SQLite would say this in its own words; the user needs to know which setting to fix.
    std::error_code error;
    // Only SQLite has a file to look for; with another driver the path is not examined. An error
    // while examining the path also counts as missing.
    if (config.databaseDriver == "sqlite" && !std::filesystem::exists(config.databasePath, error)) {
        throw HostFailure("Não foi possível abrir o banco de dados '" + config.databasePath +
                          "': o arquivo não existe. Confira [Database] Path no arquivo de configuração (" +
                          config.file +
                          "), ou "
                          "crie o banco com dimesc-server init-db --db " +
                          config.databasePath + " --demo.");
    }
    // If this throws, the destructor below does not run, but the services guard, already built,
    // does undo its step.
    db::dtmDBGeral().open(config.databaseDriver, config.databaseTarget());
}

HostSession::DatabaseOpen::~DatabaseOpen() {
    db::dtmDBGeral().close();
}

HostSession::HostSession(const HostConfig& config, ui::HostServices& services)
    : services_(services), database_(config) {
    // Written before the module is loaded, so its code finds the values in place from the start.
    lib::hostSettings().appServerHost = config.appServerHost;
    lib::hostSettings().appServerPort = config.appServerPort;
    lib::hostSettings().outputDir = config.outputDir;
    net::TransportOptions& transport = net::transportOptions();
    transport.tls = config.appServerTls;
    transport.caFile = config.appServerCaFile;
    transport.timeoutSeconds = config.appServerTimeout;
    transport.settingsFile = config.file;
    transport.compression = config.appServerCompression;
    module_ = std::make_unique<ModuleLibrary>(findModule(config.module, executableDir()));
    mainWindow_ = ui::Application().CreateForm<ui::TForm>("dimesc");
    mainWindow_->setCaption("dimesc");
    mainWindow_->setFormStyle(ui::fsMDIForm);
    ui::Application().setMainForm(mainWindow_);
    mainWindow_->Show();
}

// Members go in reverse order: the module with all forms, then the database, then the services.
// Forms being destroyed can thus still reach both.
HostSession::~HostSession() = default;

// Names are compared exactly, and the first match wins.
ui::TForm* findForm(std::string_view name) {
    for (ui::TForm* form : ui::Application().forms()) {
        if (form->Name() == name) {
            return form;
        }
    }
    return nullptr;
}

} // namespace dimesc::host
