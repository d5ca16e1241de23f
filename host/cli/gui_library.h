#pragma once
// `dimesc-host gui`: the Qt front end is a library of its own (libdimesc_gui.so), loaded only for this
// command, so the command line never maps Qt. It is found as the module is: beside the executable,
// then in ../lib/dimesc and ../lib from it.

namespace dimesc::host {

inline constexpr const char* GuiLibraryName = "libdimesc_gui.so";
// The entry the library exports: runs the subcommand, returns the exit status.
inline constexpr const char* GuiEntryName = "dimescGuiMain";

// Whether the command line names the subcommand "gui".
bool isGuiCommand(int argc, char** argv);

// Loads the library and runs its entry; a library that cannot be found or loaded is a failure (2),
// said on standard error.
int runGuiLibrary(int argc, char** argv);

} // namespace dimesc::host
