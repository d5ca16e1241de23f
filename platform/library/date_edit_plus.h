#pragma once
// TDateEditPlus: a date edit that can show month and year only. It holds the first day of the shown
// month as its date. An unfilled edit's Text is empty, so EmptyString finds it blank.

#include "platform/data/variant.h"
#include "platform/ui/edit.h"

namespace dimesc::lib {

enum TDateEditStyle { desNormal, desUpDown };

class TDateEditPlus : public ui::TMaskEdit {
  public:
    TDateEditPlus(ui::TComponent* owner, std::string name = {}, ui::TWinControl* parent = nullptr);

    bool ShowDia() const { return showDia_; }
    void setShowDia(bool showDia); // false: month and year only
    TDateEditStyle EditStyle() const { return editStyle_; }
    void setEditStyle(TDateEditStyle style) { editStyle_ = style; }
    ui::TColor ValidDateColor() const { return validDateColor_; }
    void setValidDateColor(ui::TColor color) { validDateColor_ = color; }
    bool FocusButton() const { return focusButton_; }
    void setFocusButton(bool focusButton) { focusButton_ = focusButton; }
    bool SaveTime() const { return saveTime_; }
    void setSaveTime(bool saveTime) { saveTime_ = saveTime; }

    // The shown date (the first of the month when the day is not shown). Raises the conversion error
    // for a text that is no valid date.
    data::Date GetDate() const;
    void SetDate(const data::Date& date);
    // The last day of the shown month.
    data::Date GetUltDia() const;
    // A filled text that is no valid date is reported and ends the user action; a blank edit passes.
    void CheckValidDate();
    bool hasValidDate() const;

    bool acceptKey(int key, ui::TShiftState shift) override; // Up and Down step the month

  protected:
    bool typeCharacter(char32_t ch) override;

  private:
    std::optional<data::Date> parsed() const;

    bool showDia_ = true;
    TDateEditStyle editStyle_ = desNormal;
    ui::TColor validDateColor_ = ui::clBlack;
    bool focusButton_ = true;
    bool saveTime_ = true;
};

} // namespace dimesc::lib
