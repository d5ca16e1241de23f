#pragma once
// TEdit (plain single-line edit) and TMaskEdit (edit with an edit mask).
//
// Text is UTF-8; lengths, the caret and the selection count code points. The edit keeps a caret
// (after the text by default) and a selection; typing replaces the selection. Entering the edit by
// keyboard (Tab, SetFocus) with AutoSelect selects all, so the next typed character replaces it.
// OnChange fires whenever the text changes, by typing or by setText (only when it differs).

#include "platform/ui/control.h"

#include <string>
#include <string_view>
#include <vector>

namespace dimesc::ui {

class TEdit : public TWinControl {
  public:
    TEdit(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);

    std::string Text() const;
    void setText(std::string_view text);
    void Clear() { setText({}); }
    // What the box displays (for a masked edit: literals and blanks in place).
    std::string EditText() const;

    int MaxLength() const { return maxLength_; } // 0: no limit; limits typing, not setText
    void setMaxLength(int maxLength);
    bool ReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);
    bool AutoSelect() const { return autoSelect_; }
    void setAutoSelect(bool autoSelect) { autoSelect_ = autoSelect; }

    int SelStart() const { return selStart_; } // the caret
    int SelLength() const { return selLength_; }
    void setSelection(int start, int length); // clamped to the text
    void setSelStart(int start) { setSelection(start, 0); }
    void SelectAll();
    std::string SelText() const;

    TNotifyEvent OnChange;

    bool acceptsFocus() const override { return true; }
    bool acceptChar(char32_t ch) override;
    bool acceptKey(int key, TShiftState shift) override;
    void focusEntered(bool byMouse) override;

  protected:
    // The display content for a text written by setText, and the text of a display content.
    virtual std::u32string displayFor(std::u32string_view text) const { return std::u32string(text); }
    virtual std::u32string textOf(const std::u32string& display) const { return display; }
    // Typing and deleting; each returns false when it refuses the key.
    virtual bool typeCharacter(char32_t ch);
    virtual bool deleteBackward();
    virtual bool deleteForward();
    virtual int defaultCaret() const { return static_cast<int>(display_.size()); }

    const std::u32string& display() const { return display_; }
    // Installs new display content and caret; announces and fires OnChange when the content differs.
    void replaceDisplay(std::u32string display, int caret);
    // Installs new display content without firing OnChange (a reformat, e.g. a new mask).
    void reformatDisplay(std::u32string display);
    virtual void Change();

  private:
    std::u32string display_;
    int maxLength_ = 0;
    bool readOnly_ = false;
    bool autoSelect_ = true;
    int selStart_ = 0;
    int selLength_ = 0;
};

// An edit mask "MASK;SAVE;BLANK". Mask characters: '9' optional digit, '0' required digit,
// '#' optional digit or sign, 'L'/'l' letter (required/optional), 'A'/'a' letter or digit,
// 'C'/'c' any character, '\' takes the next character as a literal; every other character is a
// literal. SAVE "0": Text holds the filled positions without literals and without trailing blanks;
// "1": Text holds every position, literals included, unfilled positions as blanks. BLANK is the
// character shown for an unfilled position (default blank).
class MaskPattern {
  public:
    MaskPattern() = default;
    explicit MaskPattern(std::string_view mask); // throws std::invalid_argument on a malformed mask

    bool empty() const { return slots_.empty(); }
    int length() const { return static_cast<int>(slots_.size()); }
    bool isLiteral(int position) const;
    bool accepts(int position, char32_t ch) const;
    bool required(int position) const;
    bool saveLiterals() const { return saveLiterals_; }
    char32_t blank() const { return blank_; }

    std::u32string emptyDisplay() const;
    std::u32string displayFor(std::u32string_view text) const;
    std::u32string textOf(const std::u32string& display) const;
    bool isFilled(const std::u32string& display, int position) const;
    bool isComplete(const std::u32string& display) const; // every required position filled

  private:
    enum class Kind { Literal, Digit, DigitOrSign, Letter, LetterOrDigit, Any };
    struct Slot {
        Kind kind = Kind::Literal;
        bool required = false;
        char32_t literal = 0;
    };
    std::vector<Slot> slots_;
    bool saveLiterals_ = true;
    char32_t blank_ = U' ';
};

class TMaskEdit : public TEdit {
  public:
    TMaskEdit(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);

    const std::string& EditMask() const { return maskText_; }
    // Reformats the current text under the new mask. An empty mask makes a plain edit.
    void setEditMask(const std::string& mask);
    const MaskPattern& mask() const { return mask_; }
    bool isComplete() const { return mask_.isComplete(display()); }

  protected:
    std::u32string displayFor(std::u32string_view text) const override;
    std::u32string textOf(const std::u32string& display) const override;
    bool typeCharacter(char32_t ch) override;
    bool deleteBackward() override;
    bool deleteForward() override;
    int defaultCaret() const override;

  private:
    int nextInputPosition(int from) const; // first non-literal position at or after from
    std::u32string clearedRange(int start, int length) const;

    std::string maskText_;
    MaskPattern mask_;
};

} // namespace dimesc::ui
