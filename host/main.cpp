// dimesc-host: the host client. Reads its settings, loads the module and, headless, drives the
// export screen as a careful user would (see export_driver.h).

#include <cstdlib>
#include <iostream>

#include "host/cli_services.h"
#include "host/command_line.h"
#include "host/credentials.h"
#include "host/export_driver.h"
#include "host/host_config.h"
#include "host/host_errors.h"
#include "host/host_session.h"
#include "platform/ui/application.h"

#ifdef DIMESC_HAVE_GUI
#include "host/gui/gui_command.h"
#endif

int main(int argc, char** argv) {
    using namespace dimesc::host;
#ifdef DIMESC_HAVE_GUI
    if (dimesc::gui::isGuiCommand(argc, argv)) {
        return dimesc::gui::runGuiCommand(argc, argv);
    }
#endif
    CommandLine commandLine;
    if (const auto status = parseCommandLine(argc, argv, commandLine)) {
        return *status;
    }
    try {
        const HostConfig config =
            readHostConfig(chooseConfigFile(commandLine.configFile, std::getenv("DIMESC_CONFIG")));
        if (commandLine.today) {
            dimesc::ui::Application().clock().setToday(*commandLine.today);
        }
        const CredentialsInstalled credentials(config.appServerUser, askOnTerminal);
        CliServices services(std::cerr);
        HostSession session(config, services);
        return runExport(session, services, commandLine.request);
    } catch (const UsageError& error) {
        std::cerr << "dimesc-host: " << error.what() << std::endl;
        return exit_status::Usage;
    } catch (const std::exception& error) {
        std::cerr << "failure: " << error.what() << std::endl;
        return exit_status::Failure;
    }
}
