// dimesc-host: the host client. Reads its settings, loads the module and, headless, drives the
// export screen as a careful user would (see export_driver.h), once or once per row of a list.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "host/cli/command_line.h"
#include "host/cli/gui_library.h"
#include "host/core/credentials.h"
#include "host/core/host_config.h"
#include "host/core/host_errors.h"
#include "host/core/host_session.h"
#include "host/driver/cli_services.h"
#include "host/driver/export_batch.h"
#include "host/driver/export_driver.h"
#include "platform/library/interruption.h"
#include "platform/ui/application.h"

namespace {

using namespace dimesc::host;

extern "C" void askToStop(int signal) {
    dimesc::lib::requestInterruption(signal);
}

// SIGINT and SIGTERM ask the run to stop at its next safe point; a second one ends the program at once.
void stopOnSignals() {
    struct sigaction action {};
    action.sa_handler = askToStop;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A run that a signal stopped ends as a shell reports a process killed by it.
int finalStatus(int status) {
    const int signal = dimesc::lib::interruptionSignal();
    if (signal == 0 || status == exit_status::Success) {
        return status;
    }
    std::cerr << "dimesc-host: interrompido por " << dimesc::lib::signalName(signal) << "." << std::endl;
    return 128 + signal;
}

HostConfig readConfig(const CommandLine& commandLine) {
    return readHostConfig(chooseConfigFile(commandLine.configFile, std::getenv("DIMESC_CONFIG")));
}

int exportOnce(const CommandLine& commandLine) {
    const HostConfig config = readConfig(commandLine);
    if (commandLine.today) {
        dimesc::ui::Application().clock().setToday(*commandLine.today);
    }
    const CredentialsInstalled credentials(config.appServerUser, askOnTerminal);
    CliServices services(std::cerr);
    HostSession session(config, services);
    const int status = runExport(session, services, commandLine.request);
    if (status == exit_status::Success && !services.writtenFile().empty()) {
        std::cout << services.writtenFile() << std::endl;
    }
    return status;
}

int exportBatch(const CommandLine& commandLine) {
    const std::vector<BatchRow> rows = loadBatch(commandLine.batchFile);
    const HostConfig config = readConfig(commandLine);
    // Each row's dialogs are kept for its line of the summary, not written as they come.
    std::ostringstream dialogs;
    const CredentialsInstalled credentials(config.appServerUser, askOnTerminal);
    CliServices services(dialogs);
    HostSession session(config, services);
    return runExportBatch(session, services, rows, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}

int run(const CommandLine& commandLine) {
    switch (commandLine.command) {
    case Command::ListParams:
        std::cout << paramListing();
        return exit_status::Success;
    case Command::ExportBatch:
        return exportBatch(commandLine);
    case Command::Export:
        break;
    }
    return exportOnce(commandLine);
}

} // namespace

int main(int argc, char** argv) {
    if (isGuiCommand(argc, argv)) {
        return runGuiLibrary(argc, argv);
    }
    CommandLine commandLine;
    if (const auto status = parseCommandLine(argc, argv, commandLine)) {
        return *status;
    }
    stopOnSignals();
    int status = exit_status::Failure;
    try {
        status = run(commandLine);
    } catch (const UsageError& error) {
        std::cerr << "dimesc-host: " << error.what() << std::endl;
        status = exit_status::Usage;
    } catch (const std::exception& error) {
        std::cerr << "failure: " << error.what() << std::endl;
        status = exit_status::Failure;
    }
    return finalStatus(status);
}
