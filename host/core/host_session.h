#pragma once
// One run of the host, whatever its front end: the front end's services installed, the settings
// handed to the screens, the database module open, the module loaded and the MDI main window shown.
// Everything is undone in reverse order when the session ends, the module's forms first.
//
//     CliServices services(std::cerr);             // or the Qt front end's HostServices
//     HostSession session(config, services);
//     session.openModule();                        // IniProc: the export screen opens

#include <memory>

#include "host/core/host_config.h"
#include "host/core/module_library.h"
#include "platform/ui/application.h"

namespace dimesc::host {

class HostSession {
  public:
    // Raises HostFailure (module) or the database module's error (database); what was set up so far
    // is undone.
    HostSession(const HostConfig& config, ui::HostServices& services);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    ui::TForm& mainWindow() { return *mainWindow_; }
    ModuleLibrary& module() { return *module_; }
    // The host's menu entry for the module: calls IniProc.
    ui::Outcome openModule() { return module_->callEntry(); }

  private:
    // Each guard undoes its own step, so a constructor that fails halfway leaves nothing behind.
    struct ServicesInstalled {
        explicit ServicesInstalled(ui::HostServices& services);
        ~ServicesInstalled();
        ServicesInstalled(const ServicesInstalled&) = delete;
        ServicesInstalled& operator=(const ServicesInstalled&) = delete;
    };
    struct DatabaseOpen {
        explicit DatabaseOpen(const HostConfig& config);
        ~DatabaseOpen();
        DatabaseOpen(const DatabaseOpen&) = delete;
        DatabaseOpen& operator=(const DatabaseOpen&) = delete;
    };

    ServicesInstalled services_;
    DatabaseOpen database_;
    std::unique_ptr<ModuleLibrary> module_;
    ui::TForm* mainWindow_ = nullptr; // owned by the application; freed with the module's forms
};

// The form of that name among the application's forms, or null.
ui::TForm* findForm(std::string_view name);

} // namespace dimesc::host
