/*
 * Keeps the state of the standard controls and announces its changes through changed(). Most
 * setters return early on an equal value, so observers hear only of real changes; setItems and
 * setRange announce without comparing. User input to the combo box and the check box ends in the
 * same setters as a call from code, so it passes the same checks.
 */
#include "platform/ui/std_controls.h"

#include "platform/ui/form.h"
#include "platform/ui/utf8.h"

#include <algorithm>
#include <stdexcept>

namespace dimesc::ui {

// ---- TLabel ----

TLabel::TLabel(TComponent* owner, std::string name, TWinControl* parent)
    : TControl(owner, std::move(name), parent) {}

// ---- TComboBox ----

TComboBox::TComboBox(TComponent* owner, std::string name, TWinControl* parent)
    : TWinControl(owner, std::move(name), parent) {
    setTabStopDefault(true);
    setColorDefault(clWindow);
}

void TComboBox::setItems(std::vector<std::string> items) {
    items_ = std::move(items);
    changed(Property::Items);
    if (itemIndex_ != -1) {
        itemIndex_ = -1;
        changed(Property::ItemIndex);
    }
}

void TComboBox::setItemIndex(int index) {
    // The size is cast to int because -1, no selection, would become a huge unsigned number in the
    // comparison and be refused.
    if (index < -1 || index >= static_cast<int>(items_.size())) {
        throw std::out_of_range("item index " + std::to_string(index) + " out of range in " + Name());
    }
    if (index == itemIndex_) {
        return;
    }
    itemIndex_ = index;
    changed(Property::ItemIndex);
}

std::string TComboBox::Text() const {
    return itemIndex_ < 0 ? std::string() : items_[itemIndex_];
}

void TComboBox::userSelect(int index) {
    // setItemIndex ignores an equal index silently, so without this test picking the current item
    // again would fire OnChange.
    if (index == itemIndex_) {
        return;
    }
    setItemIndex(index);
    if (OnChange) {
        OnChange(*this);
    }
}

namespace {

// Folds A to Z only: 'Q' becomes 'q', while 'É' stays as it is and matches only itself.
char32_t foldAscii(char32_t ch) {
    return ch >= U'A' && ch <= U'Z' ? ch - U'A' + U'a' : ch;
}

} // namespace

bool TComboBox::acceptChar(char32_t ch) {
    if (ch < 0x20 || ch == 0x7F) {
        return true;
    }
    const int count = static_cast<int>(items_.size());
    for (int step = 1; step <= count; ++step) {
        // Starts after the current item and wraps, reaching the current one last. With three
        // items, step 1 gives (2 + 1 + 3) % 3 = 0 from the last item and (-1 + 1 + 3) % 3 = 0 from
        // no selection. An empty list never gets here, so count is not zero.
        const int index = (std::max(itemIndex_, -1) + step + count) % count;
        const std::u32string item = toCodePoints(items_[index]);
        if (!item.empty() && foldAscii(item[0]) == foldAscii(ch)) {
            userSelect(index);
            return true;
        }
    }
    return false;
}

bool TComboBox::acceptKey(int key, TShiftState shift) {
    (void)shift;
    const int last = static_cast<int>(items_.size()) - 1;
    // In an empty list even index 0 is out of range and userSelect would throw, so these keys are
    // consumed here.
    if (last < 0) {
        return key == VK_UP || key == VK_DOWN || key == VK_HOME || key == VK_END;
    }
    switch (key) {
    case VK_UP:
        // With nothing selected, -1 - 1 is raised to 0, so Up picks the first item, as Down does.
        userSelect(std::max(0, itemIndex_ - 1));
        return true;
    case VK_DOWN:
        userSelect(std::min(last, itemIndex_ + 1));
        return true;
    case VK_HOME:
        userSelect(0);
        return true;
    case VK_END:
        userSelect(last);
        return true;
    default:
        return false;
    }
}

// ---- TCheckBox ----

TCheckBox::TCheckBox(TComponent* owner, std::string name, TWinControl* parent)
    : TWinControl(owner, std::move(name), parent) {
    setTabStopDefault(true);
}

void TCheckBox::setChecked(bool checked) {
    if (checked == checked_) {
        return;
    }
    // Stored before Click, so that a click handler reads the new state.
    checked_ = checked;
    changed(Property::Checked);
    Click();
}

bool TCheckBox::acceptChar(char32_t ch) {
    if (ch != U' ') {
        return TWinControl::acceptChar(ch);
    }
    userClick();
    return true;
}

// ---- containers ----

TGroupBox::TGroupBox(TComponent* owner, std::string name, TWinControl* parent)
    : TWinControl(owner, std::move(name), parent) {
    setColorDefault(clBtnFace);
}

TPanel::TPanel(TComponent* owner, std::string name, TWinControl* parent)
    : TWinControl(owner, std::move(name), parent) {
    setColorDefault(clBtnFace);
}

// ---- buttons ----

TSpeedButton::TSpeedButton(TComponent* owner, std::string name, TWinControl* parent)
    : TControl(owner, std::move(name), parent) {}

void TSpeedButton::setFlat(bool flat) {
    if (flat == flat_) {
        return;
    }
    flat_ = flat;
    changed(Property::Flat);
}

void TSpeedButton::setGlyph(const std::string& glyph) {
    if (glyph == glyph_) {
        return;
    }
    glyph_ = glyph;
    changed(Property::Glyph);
}

TButtonFlat::TButtonFlat(TComponent* owner, std::string name, TWinControl* parent)
    : TSpeedButton(owner, std::move(name), parent) {}

TButton::TButton(TComponent* owner, std::string name, TWinControl* parent)
    : TWinControl(owner, std::move(name), parent) {
    setTabStopDefault(true);
    setColorDefault(clBtnFace);
}

void TButton::Click() {
    // The form's result is set before the inherited Click, so whatever that runs can still change
    // it. Without a form this step is skipped.
    if (modalResult_ != mrNone) {
        if (TForm* f = form()) {
            f->setModalResult(modalResult_);
        }
    }
    TWinControl::Click();
}

bool TButton::acceptChar(char32_t ch) {
    if (ch != U' ') {
        return TWinControl::acceptChar(ch);
    }
    userClick();
    return true;
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* owner, std::string name, TWinControl* parent)
    : TControl(owner, std::move(name), parent) {}

void TProgressBar::setRange(int min, int max) {
    // std::clamp is undefined for reversed bounds, so they are refused before any field changes;
    // equal bounds are allowed and pin the position.
    if (max < min) {
        throw std::invalid_argument("progress bar range " + std::to_string(min) + ".." + std::to_string(max));
    }
    min_ = min;
    max_ = max;
    position_ = std::clamp(position_, min_, max_);
    changed(Property::Position);
}

void TProgressBar::setPosition(int position) {
    // Clamped before comparing: at 100 in 0..100, a request for 150 announces nothing.
    position = std::clamp(position, min_, max_);
    if (position == position_) {
        return;
    }
    position_ = position;
    changed(Property::Position);
}

} // namespace dimesc::ui
