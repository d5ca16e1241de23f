#pragma once
// A Qt key press as the toolkit's user input: a key (Tab, Return, arrows, ...) that goes through the
// key-down path, or the characters it types.

#include <optional>
#include <string>

#include "platform/ui/basics.h"

class QKeyEvent;

namespace dimesc::gui {

struct KeyInput {
    std::optional<int> key; // a virtual key code, when the key is one the toolkit handles as a key
    ui::TShiftState shift;
    std::u32string characters; // what the key types otherwise (none for a bare modifier or Ctrl+X)
};

KeyInput keyInputOf(const QKeyEvent& event);

// Whether a drop-down list should open on this key (F4, Alt+Down), which the list's widget does itself.
bool opensList(const QKeyEvent& event);

} // namespace dimesc::gui
