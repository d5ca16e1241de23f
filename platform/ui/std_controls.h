#pragma once
// The standard controls besides the edits: label, drop-down list, check box, group box, panel,
// flat (speed) button, push button and progress bar.

#include "platform/ui/control.h"

#include <string>
#include <vector>

namespace dimesc::ui {

class TLabel : public TControl {
  public:
    TLabel(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);

    TWinControl* FocusControl() const { return focusControl_; }
    void setFocusControl(TWinControl* control) { focusControl_ = control; }

  private:
    TWinControl* focusControl_ = nullptr;
};

// Drop-down list. Only the pick-only style (csDropDownList) is supported: Text() is the selected
// item's text or "". A user's selection fires OnChange; a programmatic setItemIndex does not, as in
// the familiar toolkit.
class TComboBox : public TWinControl {
  public:
    TComboBox(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);

    TComboBoxStyle Style() const { return style_; }
    void setStyle(TComboBoxStyle style) { style_ = style; }
    const std::vector<std::string>& Items() const { return items_; }
    void setItems(std::vector<std::string> items); // clears the selection
    int ItemIndex() const { return itemIndex_; }   // -1: none
    void setItemIndex(int index);                  // throws std::out_of_range outside -1 .. count-1
    std::string Text() const;

    // The user's choice of an item (the gesture calls it): selects and fires OnChange when it differs.
    void userSelect(int index);

    TNotifyEvent OnChange;

    bool acceptsFocus() const override { return true; }
    bool acceptChar(char32_t ch) override;               // selects the next item that begins with ch
    bool acceptKey(int key, TShiftState shift) override; // Up, Down, Home, End move the selection

  private:
    TComboBoxStyle style_ = csDropDownList;
    std::vector<std::string> items_;
    int itemIndex_ = -1;
};

// Check box. setChecked fires OnClick when the state changes, like the familiar toolkit; a user's
// click (or Space) toggles Checked and so fires OnClick once.
class TCheckBox : public TWinControl {
  public:
    TCheckBox(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);

    bool Checked() const { return checked_; }
    void setChecked(bool checked);

    bool acceptsFocus() const override { return true; }
    bool acceptChar(char32_t ch) override;
    void userClick() override { setChecked(!checked_); }

  private:
    bool checked_ = false;
};

class TGroupBox : public TWinControl {
  public:
    TGroupBox(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);
};

class TPanel : public TWinControl {
  public:
    TPanel(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);
};

// Flat button: never takes the focus, so clicking it runs no exit events.
class TSpeedButton : public TControl {
  public:
    TSpeedButton(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);

    bool Flat() const { return flat_; }
    void setFlat(bool flat);
    const std::string& Glyph() const { return glyph_; } // icon name, e.g. "export"
    void setGlyph(const std::string& glyph);

  private:
    bool flat_ = true;
    std::string glyph_;
};

class TButtonFlat : public TSpeedButton {
  public:
    TButtonFlat(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);
};

// Push button: takes the focus; a click sets the form's ModalResult when its own is not mrNone.
class TButton : public TWinControl {
  public:
    TButton(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);

    int ModalResult() const { return modalResult_; }
    void setModalResult(int result) { modalResult_ = result; }

    void Click() override;
    bool acceptsFocus() const override { return true; }
    bool acceptChar(char32_t ch) override; // Space clicks

  private:
    int modalResult_ = mrNone;
};

class TProgressBar : public TControl {
  public:
    TProgressBar(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void setRange(int min, int max);
    void setPosition(int position); // clamped to the range

  private:
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};

} // namespace dimesc::ui
