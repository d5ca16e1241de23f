/*
 * Implements the single-line edit on one string of code points, display_, plus a caret and
 * selection that index into it. Typing and deleting build a changed copy and hand it to
 * replaceDisplay(), which installs it, places the caret and then reports the change. setText()
 * takes the same path after displayFor() has turned the text into display form, and textOf() turns
 * it back for Text().
 */
#include "platform/ui/edit.h"

#include "platform/ui/utf8.h"

#include <algorithm>

namespace dimesc::ui {

TEdit::TEdit(TComponent* owner, std::string name, TWinControl* parent)
    : TWinControl(owner, std::move(name), parent) {
    setTabStopDefault(true);
    setColorDefault(clWindow);
}

std::string TEdit::Text() const {
    return toUtf8(textOf(display_));
}

void TEdit::setText(std::string_view text) {
    // The comparison is between display forms, so a text that would look the same leaves the caret
    // alone and fires no OnChange.
    std::u32string display = displayFor(toCodePoints(text));
    if (display == display_) {
        return;
    }
    replaceDisplay(std::move(display), -1);
}

std::string TEdit::EditText() const {
    return toUtf8(display_);
}

void TEdit::setMaxLength(int maxLength) {
    maxLength = std::max(0, maxLength);
    if (maxLength == maxLength_) {
        return;
    }
    maxLength_ = maxLength;
    changed(Property::MaxLength);
}

void TEdit::setReadOnly(bool readOnly) {
    if (readOnly == readOnly_) {
        return;
    }
    readOnly_ = readOnly;
    changed(Property::ReadOnly);
}

void TEdit::setSelection(int start, int length) {
    const int size = static_cast<int>(display_.size());
    start = std::clamp(start, 0, size);
    // Depends on start being clamped first: with 5 code points, start 3 and length 10 give length
    // 2.
    length = std::clamp(length, 0, size - start);
    if (start == selStart_ && length == selLength_) {
        return;
    }
    selStart_ = start;
    selLength_ = length;
    changed(Property::Selection);
}

void TEdit::SelectAll() {
    setSelection(0, static_cast<int>(display_.size()));
}

std::string TEdit::SelText() const {
    return toUtf8(display_.substr(selStart_, selLength_));
}

bool TEdit::acceptChar(char32_t ch) {
    if (ch == U'\b') {
        return deleteBackward();
    }
    if (ch < 0x20 || ch == 0x7F) {
        return true; // Return, Escape and the like change nothing in a one-line edit
    }
    return typeCharacter(ch);
}

bool TEdit::acceptKey(int key, TShiftState shift) {
    (void)shift;
    const int size = static_cast<int>(display_.size());
    switch (key) {
    case VK_DELETE:
        return deleteForward();
    case VK_LEFT:
        // An existing selection collapses to its near edge instead of moving the caret: with start
        // 2 and length 3, Left goes to 2 and Right to 5. Steps past either end are clamped by
        // setSelection().
        setSelection(selLength_ > 0 ? selStart_ : selStart_ - 1, 0);
        return true;
    case VK_RIGHT:
        setSelection(selLength_ > 0 ? selStart_ + selLength_ : selStart_ + 1, 0);
        return true;
    case VK_HOME:
        setSelection(0, 0);
        return true;
    case VK_END:
        setSelection(size, 0);
        return true;
    default:
        return false;
    }
}

void TEdit::focusEntered(bool byMouse) {
    if (byMouse) {
        setSelection(defaultCaret(), 0);
    } else if (autoSelect_) {
        SelectAll();
    }
}

bool TEdit::typeCharacter(char32_t ch) {
    if (readOnly_) {
        return false;
    }
    // The typed character replaces the selection, so 10 code points with 3 selected become 8,
    // which still fits a limit of 8.
    const auto newLength = static_cast<int>(display_.size()) - selLength_ + 1;
    if (maxLength_ > 0 && newLength > maxLength_) {
        return false;
    }
    std::u32string display = display_;
    display.replace(selStart_, selLength_, 1, ch);
    replaceDisplay(std::move(display), selStart_ + 1);
    return true;
}

bool TEdit::deleteBackward() {
    if (readOnly_) {
        return false;
    }
    if (selLength_ == 0 && selStart_ == 0) {
        // Nothing stands before the caret, but the key counts as taken; false is kept for a
        // refusal.
        return true;
    }
    const int start = selLength_ > 0 ? selStart_ : selStart_ - 1;
    const int length = selLength_ > 0 ? selLength_ : 1;
    std::u32string display = display_;
    display.erase(start, length);
    replaceDisplay(std::move(display), start);
    return true;
}

bool TEdit::deleteForward() {
    if (readOnly_) {
        return false;
    }
    if (selLength_ == 0 && selStart_ == static_cast<int>(display_.size())) {
        return true;
    }
    const int length = selLength_ > 0 ? selLength_ : 1;
    std::u32string display = display_;
    display.erase(selStart_, length);
    replaceDisplay(std::move(display), selStart_);
    return true;
}

// A negative caret means defaultCaret(). The new content is in place before the selection is
// announced, and Text is announced before OnChange runs. Typing over a selection with the same
// character moves the caret but fires neither.
void TEdit::replaceDisplay(std::u32string display, int caret) {
    const bool differs = display != display_;
    display_ = std::move(display);
    // Keep the selection inside the new content before announcing anything.
    selStart_ = std::min(selStart_, static_cast<int>(display_.size()));
    selLength_ = 0;
    setSelection(caret < 0 ? defaultCaret() : caret, 0);
    if (differs) {
        changed(Property::Text);
        Change();
    }
}

void TEdit::reformatDisplay(std::u32string display) {
    if (display == display_) {
        return;
    }
    display_ = std::move(display);
    selStart_ = std::min(selStart_, static_cast<int>(display_.size()));
    selLength_ = 0;
    setSelection(defaultCaret(), 0);
    // Observers learn of the new display, but Change() is not called, so OnChange handlers do not
    // take a reformat for an edit.
    changed(Property::Text);
}

void TEdit::Change() {
    if (OnChange) {
        OnChange(*this);
    }
}

} // namespace dimesc::ui
