/*
 * Parses an edit mask into slots, one per display position, and edits a display string laid out on
 * those slots. MaskPattern converts between the stored text and the display; TMaskEdit finds the
 * slot to change, blanks or overwrites it in a copy, and passes the whole copy to replaceDisplay,
 * so literals keep their places and nothing shifts. The display must therefore hold one character
 * per slot. While the mask has no slots, the work goes to TEdit.
 */
#include "platform/ui/edit.h"

#include "platform/ui/utf8.h"

#include <stdexcept>

namespace dimesc::ui {

namespace {

// Accepts ASCII digits only; digits of other scripts are refused.
bool isDigit(char32_t ch) {
    return ch >= U'0' && ch <= U'9';
}

bool isLetter(char32_t ch) {
    if (ch < 0x80) {
        return (ch >= U'A' && ch <= U'Z') || (ch >= U'a' && ch <= U'z');
    }
    // Latin letters with accents, as Portuguese uses them; not the multiplication and division signs.
    return ch >= 0xC0 && ch <= 0x24F && ch != 0xD7 && ch != 0xF7;
}

// Splits "MASK;SAVE;BLANK" at the separators that are not escaped by a backslash.
std::vector<std::u32string> splitFields(const std::u32string& text) {
    // Starts with one empty field, so the constructor can read fields[0] even for an empty mask.
    std::vector<std::u32string> fields(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\\' && i + 1 < text.size()) {
            // The backslash is kept for the constructor to resolve. "9\;9;1" splits into "9\;9"
            // and "1".
            fields.back() += text[i];
            fields.back() += text[++i];
        } else if (text[i] == U';' && fields.size() < 3) {
            fields.emplace_back();
        } else {
            // Once there are three fields, further semicolons are ordinary characters: "9;1;;" has
            // ";" as its third field, which makes the semicolon the blank.
            fields.back() += text[i];
        }
    }
    return fields;
}

} // namespace

// ---- MaskPattern ----

MaskPattern::MaskPattern(std::string_view mask) {
    const std::vector<std::u32string> fields = splitFields(toCodePoints(mask));
    const std::u32string& pattern = fields[0];
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char32_t ch = pattern[i];
        Slot slot;
        // A slot holds its kind, whether it must be filled, and its literal. "99/99;1;_" gives
        // five slots with the literal '/' at index 2, saved literals and '_' as the blank. The
        // required flag affects isComplete, not what may be typed.
        switch (ch) {
        case U'9':
            slot = {Kind::Digit, false, 0};
            break;
        case U'0':
            slot = {Kind::Digit, true, 0};
            break;
        case U'#':
            slot = {Kind::DigitOrSign, false, 0};
            break;
        case U'L':
            slot = {Kind::Letter, true, 0};
            break;
        case U'l':
            slot = {Kind::Letter, false, 0};
            break;
        case U'A':
            slot = {Kind::LetterOrDigit, true, 0};
            break;
        case U'a':
            slot = {Kind::LetterOrDigit, false, 0};
            break;
        case U'C':
            slot = {Kind::Any, true, 0};
            break;
        case U'c':
            slot = {Kind::Any, false, 0};
            break;
        case U'_':
            // An underscore inside the pattern is a fixed space; it is unrelated to the default
            // blank character set below.
            slot = {Kind::Literal, false, U' '};
            break;
        case U'!':
        case U'>':
        case U'<':
            // Continues the for loop, which skips the push_back after the switch.
            continue; // case and blank-trimming directives hold no position
        case U'\\':
            if (i + 1 == pattern.size()) {
                throw std::invalid_argument("edit mask ends in an escape: " + std::string(mask));
            }
            // Advancing i consumes the escaped character, so "\9" is a fixed 9 and not a digit
            // slot.
            slot = {Kind::Literal, false, pattern[++i]};
            break;
        default:
            slot = {Kind::Literal, false, ch};
            break;
        }
        slots_.push_back(slot);
    }
    if (fields.size() > 1 && !fields[1].empty()) {
        if (fields[1] != U"0" && fields[1] != U"1") {
            throw std::invalid_argument("edit mask save field must be 0 or 1: " + std::string(mask));
        }
        saveLiterals_ = fields[1] == U"1";
    }
    blank_ = U'_';
    if (fields.size() > 2 && !fields[2].empty()) {
        blank_ = fields[2][0];
    }
}

bool MaskPattern::isLiteral(int position) const {
    // at() throws std::out_of_range for a position outside the mask, negative ones included, since
    // they convert to huge indexes.
    return slots_.at(position).kind == Kind::Literal;
}

bool MaskPattern::required(int position) const {
    return slots_.at(position).required;
}

bool MaskPattern::accepts(int position, char32_t ch) const {
    switch (slots_.at(position).kind) {
    case Kind::Literal:
        return false;
    case Kind::Digit:
        return isDigit(ch);
    case Kind::DigitOrSign:
        return isDigit(ch) || ch == U'+' || ch == U'-';
    case Kind::Letter:
        return isLetter(ch);
    case Kind::LetterOrDigit:
        return isLetter(ch) || isDigit(ch);
    case Kind::Any:
        return ch >= 0x20 && ch != 0x7F;
    }
    return false;
}

std::u32string MaskPattern::emptyDisplay() const {
    std::u32string display;
    for (const Slot& slot : slots_) {
        display += slot.kind == Kind::Literal ? slot.literal : blank_;
    }
    return display;
}

std::u32string MaskPattern::displayFor(std::u32string_view text) const {
    std::u32string display = emptyDisplay();
    // The text and the display advance separately. For "99/99", the text "12/34" with saved
    // literals and "1234" without them both display as "12/34".
    std::size_t next = 0; // next character of text to place
    for (int i = 0; i < length() && next < text.size(); ++i) {
        if (isLiteral(i)) {
            if (saveLiterals_) {
                // The character is skipped without being compared with the literal.
                ++next; // the text carries the literal at its place
            }
            continue;
        }
        const char32_t ch = text[next++];
        // A refused character still uses up its slot, so later ones stay aligned: "1x34" without
        // saved literals shows "1_/34". A space in the text stands for an unfilled slot.
        if (ch != U' ' && ch != blank_ && accepts(i, ch)) {
            display[i] = ch;
        }
    }
    return display;
}

std::u32string MaskPattern::textOf(const std::u32string& display) const {
    std::u32string text;
    for (int i = 0; i < length(); ++i) {
        if (isLiteral(i)) {
            if (saveLiterals_) {
                text += slots_[i].literal;
            }
        } else {
            // Writing a space for an unfilled slot keeps the following characters at their
            // positions when displayFor reads the text back.
            text += isFilled(display, i) ? display[i] : U' ';
        }
    }
    if (!saveLiterals_) {
        // If the text is all spaces, find_last_not_of returns npos, and npos + 1 wraps to 0, so
        // everything is erased. "12/__" becomes "12" here, but keeps its full length when literals
        // are saved.
        text.erase(text.find_last_not_of(U' ') + 1);
    }
    return text;
}

bool MaskPattern::isFilled(const std::u32string& display, int position) const {
    return !isLiteral(position) && position < static_cast<int>(display.size()) && display[position] != blank_;
}

bool MaskPattern::isComplete(const std::u32string& display) const {
    // Unfilled optional slots don't count, so a mask without required slots is complete even when
    // empty.
    for (int i = 0; i < length(); ++i) {
        if (required(i) && !isFilled(display, i)) {
            return false;
        }
    }
    return true;
}

// ---- TMaskEdit ----

TMaskEdit::TMaskEdit(TComponent* owner, std::string name, TWinControl* parent)
    : TEdit(owner, std::move(name), parent) {}

void TMaskEdit::setEditMask(const std::string& mask) {
    if (mask == maskText_) {
        return;
    }
    MaskPattern pattern(mask); // a malformed mask leaves the edit as it was
    // Taken before mask_ is replaced, because textOf depends on the current mask. The text "1234"
    // under "9999" is then shown as "12/34" under "99/99;0".
    const std::u32string text = toCodePoints(Text());
    maskText_ = mask;
    mask_ = std::move(pattern);
    changed(Property::EditMask);
    reformatDisplay(displayFor(text));
}

std::u32string TMaskEdit::displayFor(std::u32string_view text) const {
    return mask_.empty() ? TEdit::displayFor(text) : mask_.displayFor(text);
}

std::u32string TMaskEdit::textOf(const std::u32string& display) const {
    return mask_.empty() ? TEdit::textOf(display) : mask_.textOf(display);
}

// Puts the caret after the last filled slot, whatever gaps lie before it: 2 for "12/__", 4 for
// "1_/3_", and 0 when nothing is filled.
int TMaskEdit::defaultCaret() const {
    if (mask_.empty()) {
        return TEdit::defaultCaret();
    }
    int caret = 0;
    for (int i = 0; i < mask_.length(); ++i) {
        if (mask_.isFilled(display(), i)) {
            caret = i + 1;
        }
    }
    return caret;
}

// Returns the mask length when only literals remain, so callers must test the result before using
// it as an index.
int TMaskEdit::nextInputPosition(int from) const {
    while (from < mask_.length() && mask_.isLiteral(from)) {
        ++from;
    }
    return from;
}

std::u32string TMaskEdit::clearedRange(int start, int length) const {
    std::u32string result = display();
    // The upper bound is clamped to the mask, so a range may run past its end. The result is a
    // copy; nothing changes on screen until replaceDisplay gets it.
    for (int i = start; i < start + length && i < mask_.length(); ++i) {
        if (!mask_.isLiteral(i)) {
            result[i] = mask_.blank();
        }
    }
    return result;
}

bool TMaskEdit::typeCharacter(char32_t ch) {
    if (mask_.empty()) {
        return TEdit::typeCharacter(ch);
    }
    if (ReadOnly()) {
        return false;
    }
    const int position = nextInputPosition(SelStart());
    // Tested before anything is cleared, so a refused character leaves the selection and its
    // contents intact.
    if (position >= mask_.length() || !mask_.accepts(position, ch)) {
        return false;
    }
    // With "12/34", selection start 1 and length 3, typing 9 first gives "1_/_4", then "19/_4",
    // and the caret skips the literal to 3.
    std::u32string result = clearedRange(SelStart(), SelLength());
    result[position] = ch;
    replaceDisplay(std::move(result), nextInputPosition(position + 1));
    return true;
}

bool TMaskEdit::deleteBackward() {
    if (mask_.empty()) {
        return TEdit::deleteBackward();
    }
    if (ReadOnly()) {
        return false;
    }
    if (SelLength() > 0) {
        replaceDisplay(clearedRange(SelStart(), SelLength()), SelStart());
        return true;
    }
    // Steps left over literals to the nearest input slot. In "12/34" with the caret at 3, the '/'
    // is passed, the 2 is cleared to give "1_/34", and the caret goes to 1.
    int position = SelStart() - 1;
    while (position >= 0 && mask_.isLiteral(position)) {
        --position;
    }
    if (position < 0) {
        // With no input slot to the left, the key still counts as handled, unlike on a read-only
        // edit.
        return true;
    }
    replaceDisplay(clearedRange(position, 1), position);
    return true;
}

bool TMaskEdit::deleteForward() {
    if (mask_.empty()) {
        return TEdit::deleteForward();
    }
    if (ReadOnly()) {
        return false;
    }
    const int caret = SelStart();
    if (SelLength() > 0) {
        replaceDisplay(clearedRange(caret, SelLength()), caret);
        return true;
    }
    const int position = nextInputPosition(caret);
    if (position < mask_.length()) {
        // The caret stays where it was, even when literals were skipped: Delete at 2 in "12/34"
        // gives "12/_4" with the caret still at 2.
        replaceDisplay(clearedRange(position, 1), caret);
    }
    return true;
}

} // namespace dimesc::ui
