#pragma once
// The command line: dimesc-host [--config FILE] export OPTIONS | export --list-params |
// export-batch LIST.csv. (gui is the Qt front end's own.)

#include <optional>
#include <string>

#include "host/driver/export_request.h"
#include "platform/ui/basics.h"

namespace dimesc::host {

enum class Command { Export, ListParams, ExportBatch };

struct CommandLine {
    Command command = Command::Export;
    std::optional<std::string> configFile;
    std::optional<ui::CalendarDate> today; // the date the screens take as today
    ExportRequest request;
    std::string batchFile; // export-batch
};

// Parses the arguments into `commandLine`. When parsing already ends the run (--help, a usage
// error) it has written what the user needs to read and returns the exit status.
std::optional<int> parseCommandLine(int argc, char** argv, CommandLine& commandLine);

} // namespace dimesc::host
