#pragma once
// The command line: dimesc-host [--config FILE] export OPTIONS.

#include <optional>
#include <string>

#include "host/export_request.h"
#include "platform/ui/basics.h"

namespace dimesc::host {

struct CommandLine {
    std::optional<std::string> configFile;
    std::optional<ui::CalendarDate> today; // the date the screens take as today
    ExportRequest request;
};

// Parses the arguments into `commandLine`. When parsing already ends the run (--help, a usage
// error) it has written what the user needs to read and returns the exit status.
std::optional<int> parseCommandLine(int argc, char** argv, CommandLine& commandLine);

} // namespace dimesc::host
