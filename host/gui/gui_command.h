#pragma once
// dimesc-host [--config FILE] gui [--screenshot FILE [--screen export|params|pick|batch]] [--today
// YYYY-MM-DD]
//
// The Qt front end: the host's main window with the module's menu entry, over the same settings,
// database module and module loading as the headless front end. With --screenshot it pictures one
// screen into a PNG file and ends (see screenshot.h).

namespace dimesc::gui {

// Runs the Qt front end; returns the exit status (0, 2 for a failure, 64 for a usage error).
int runGuiCommand(int argc, char** argv);

} // namespace dimesc::gui
