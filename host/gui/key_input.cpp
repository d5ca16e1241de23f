/*
 * Splits a Qt key press into one of two forms: a virtual key code, or the characters typed. The
 * code is tried first and wins, so a key that has one yields no characters; the modifiers are
 * filled in either way.
 */
#include "host/gui/key_input.h"

#include <QKeyEvent>

namespace dimesc::gui {

namespace {

std::optional<int> virtualKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return ui::VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return ui::VK_RETURN;
    case Qt::Key_Escape:
        return ui::VK_ESCAPE;
    case Qt::Key_Backspace:
        return ui::VK_BACK;
    case Qt::Key_Delete:
        return ui::VK_DELETE;
    case Qt::Key_Space:
        return ui::VK_SPACE;
    case Qt::Key_Left:
        return ui::VK_LEFT;
    case Qt::Key_Right:
        return ui::VK_RIGHT;
    case Qt::Key_Up:
        return ui::VK_UP;
    case Qt::Key_Down:
        return ui::VK_DOWN;
    case Qt::Key_Home:
        return ui::VK_HOME;
    case Qt::Key_End:
        return ui::VK_END;
    default:
        if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) {
            // Both sets of function keys are consecutive: F5 is 4 past F1 in Qt and becomes VK_F1
            // + 4.
            return ui::VK_F1 + (qtKey - Qt::Key_F1);
        }
        return std::nullopt;
    }
}

} // namespace

KeyInput keyInputOf(const QKeyEvent& event) {
    KeyInput input;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Shift+Tab arrives as Key_Backtab, which maps to plain VK_TAB; shift is set here so the
    // backward direction is not lost.
    input.shift = {modifiers.testFlag(Qt::ShiftModifier) || event.key() == Qt::Key_Backtab,
                   modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::AltModifier)};
    input.key = virtualKey(event.key());
    if (input.key) {
        return input;
    }
    // Ctrl or Alt with a key is a command, not typing (Ctrl and Alt together is AltGr on some keyboards).
    if (input.shift.ctrl != input.shift.alt) {
        return input;
    }
    // UCS-4 makes a surrogate pair one character; control codes and DEL are dropped.
    for (const char32_t ch : event.text().toUcs4()) {
        if (ch >= 0x20 && ch != 0x7F) {
            input.characters.push_back(ch);
        }
    }
    return input;
}

bool opensList(const QKeyEvent& event) {
    return event.key() == Qt::Key_F4 ||
           (event.key() == Qt::Key_Down && event.modifiers().testFlag(Qt::AltModifier));
}

} // namespace dimesc::gui
