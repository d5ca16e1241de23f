#pragma once
// User input: one entry point per gesture. Views (the command-line driver, tests, the Qt front end)
// send user input only through these. Each runs inside Application().dispatch and tells its Outcome.
//
// Typing a character: the form's OnKeyPress first when KeyPreview, then the control's OnKeyPress
// (either may drop it by setting it to 0), then the control applies it (mask, MaxLength, selection),
// then OnChange if the text changed.
// Pressing a key: the form's OnKeyDown first when KeyPreview, then the control's OnKeyDown; then
// the default: Tab / Shift+Tab move the focus in tab order; Backspace, Return, Escape and Space go
// on as the typed characters #8, #13, #27 and ' ' through the typing path; Delete and the
// arrows are handled by the control. The character is not produced when the key-down handlers
// closed the form.

#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"

#include <string_view>

namespace dimesc::ui::gesture {

// Into the form's focused control (Refused when none).
Outcome typeChar(TForm& form, char32_t ch);
// Into a given control, as if it had the keyboard (the form's key preview still runs first).
Outcome typeChar(TWinControl& control, char32_t ch);
// One typeChar gesture per code point; stops at the first outcome that is not Done.
Outcome typeText(TForm& form, std::string_view utf8);
Outcome typeText(TWinControl& control, std::string_view utf8);

Outcome pressKey(TForm& form, int key, TShiftState shift = {});
Outcome pressKey(TWinControl& control, int key, TShiftState shift = {});

// A mouse click: only on a control that is effectively enabled and visible; a control that takes
// the focus gets it first (exit events run; when they abort, nothing is clicked). A check box then
// toggles, a button runs OnClick.
Outcome click(TControl& control);
// The user puts the focus on a control directly (e.g. with the mouse).
Outcome focus(TControl& control);
Outcome tab(TForm& form);
Outcome shiftTab(TForm& form);
// The user picks an item of a drop-down list (focus first, like click).
Outcome selectItem(TComboBox& combo, int index);
// The window's close button.
Outcome closeForm(TForm& form);

} // namespace dimesc::ui::gesture
