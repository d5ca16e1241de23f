// The entry of libdimesc_gui.so, which dimesc-host loads for its subcommand "gui".

#include "host/gui/gui_command.h"

extern "C" __attribute__((visibility("default"))) int dimescGuiMain(int argc, char** argv) {
    return dimesc::gui::runGuiCommand(argc, argv);
}
