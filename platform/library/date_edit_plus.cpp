/*
 * Edits a date through a mask, either as day, month and year or as month and year only. The masked
 * text is the only store: each read parses it again by fixed positions, and SetDate writes it back
 * as bare digits. showDia_ selects the mask, the positions and the digit format, so these three
 * must agree.
 */
#include "platform/library/date_edit_plus.h"

#include <cstdio>

#include "platform/library/dialogs.h"
#include "platform/library/utils.h"

namespace dimesc::lib {

namespace {

// Returns -1 for a blank, a separator or a position past the end, so a half-typed part cannot pass
// for a smaller number.
int number(const std::string& text, std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

TDateEditPlus::TDateEditPlus(ui::TComponent* owner, std::string name, ui::TWinControl* parent)
    : ui::TMaskEdit(owner, std::move(name), parent) {
    setEditMask("99/99/9999;0; ");
}

void TDateEditPlus::setShowDia(bool showDia) {
    showDia_ = showDia;
    setEditMask(showDia ? "99/99/9999;0; " : "99/9999;0; ");
}

std::optional<data::Date> TDateEditPlus::parsed() const {
    const std::string shown = EditText();
    data::Date date;
    if (showDia_) {
        // In "31/12/2024" the day starts at 0, the month at 3 and the year at 6; in "12/2024" the
        // month starts at 0 and the year at 3, with the day taken as 1.
        date = {number(shown, 6, 4), number(shown, 3, 2), number(shown, 0, 2)};
    } else {
        date = {number(shown, 3, 4), number(shown, 0, 2), 1};
    }
    if (date.year < 1 || !date.isValid()) {
        return std::nullopt;
    }
    return date;
}

bool TDateEditPlus::hasValidDate() const {
    return parsed().has_value();
}

data::Date TDateEditPlus::GetDate() const {
    const auto date = parsed();
    if (!date) {
        throw EConvertError("'" + EditText() + "' não é uma data válida.");
    }
    return *date;
}

void TDateEditPlus::SetDate(const data::Date& date) {
    char digits[16];
    if (showDia_) {
        // 31 December 2024 becomes "31122024"; the zero padding keeps each part at its fixed
        // position.
        std::snprintf(digits, sizeof digits, "%02d%02d%04d", date.day, date.month, date.year);
    } else {
        std::snprintf(digits, sizeof digits, "%02d%04d", date.month, date.year);
    }
    setText(digits);
}

data::Date TDateEditPlus::GetUltDia() const {
    const data::Date date = GetDate();
    return UltDiaMes(date.month, date.year);
}

void TDateEditPlus::CheckValidDate() {
    // An empty field passes, so a screen that requires a date must check for that itself.
    if (EmptyString(Text()) || hasValidDate()) {
        return;
    }
    if (canFocus()) {
        SetFocus();
    }
    MensErro("'" + EditText() + "' não é uma data válida.", true);
}

bool TDateEditPlus::typeCharacter(char32_t ch) {
    // Typing the separator where the mask shows it just moves past it.
    if (ch == U'/') {
        const int caret = SelStart();
        if (SelLength() == 0 && caret < mask().length() && mask().isLiteral(caret)) {
            setSelStart(caret + 1);
            return true;
        }
        // The caret already skipped the separator after the last digit typed.
        if (SelLength() == 0 && caret > 0 && caret <= mask().length() && mask().isLiteral(caret - 1)) {
            return true;
        }
    }
    return ui::TMaskEdit::typeCharacter(ch);
}

bool TDateEditPlus::acceptKey(int key, ui::TShiftState shift) {
    if (editStyle_ == desUpDown && (key == ui::VK_UP || key == ui::VK_DOWN) && !ReadOnly()) {
        const auto date = parsed();
        if (date) {
            int month = date->month + (key == ui::VK_UP ? 1 : -1);
            int year = date->year;
            if (month == 13) {
                month = 1;
                ++year;
            } else if (month == 0) {
                month = 12;
                --year;
            }
            // The day is cut to the length of the new month: Up on 31/01/2024 gives 29/02/2024. Up
            // from 12/2024 wraps to 01/2025.
            const int day = showDia_ ? std::min(date->day, data::daysInMonth(month, year)) : 1;
            SetDate({year, month, day});
        }
        // The arrow key counts as handled even when there is no valid date to step.
        return true;
    }
    return ui::TMaskEdit::acceptKey(key, shift);
}

} // namespace dimesc::lib
