#pragma once
// Small vocabulary of the toolkit: colours, cursors, alignment, keys, event types, the silent abort,
// the property-change record that views observe, and the calendar date of the clock.

#include <compare>
#include <functional>
#include <stdexcept>
#include <string>

namespace dimesc::ui {

class TObject;
class TComponent;
class TForm;

enum TColor {
    clDefault,
    clWindow,
    clWindowText,
    clInfoBk,
    clBtnFace,
    cl3DLight,
    clBlue,
    clBlack,
    clWhite,
    clRed,
    clGrayText,
    clHighlight,
};
const char* colorName(TColor color); // "clInfoBk"

enum TCursor { crDefault, crHourGlass };
const char* cursorName(TCursor cursor);

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TComboBoxStyle { csDropDown, csDropDownList };

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// Virtual key codes, as the familiar toolkit numbers them.
constexpr int VK_BACK = 8;
constexpr int VK_TAB = 9;
constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;
constexpr int VK_SPACE = 32;
constexpr int VK_END = 35;
constexpr int VK_HOME = 36;
constexpr int VK_LEFT = 37;
constexpr int VK_UP = 38;
constexpr int VK_RIGHT = 39;
constexpr int VK_DOWN = 40;
constexpr int VK_DELETE = 46;
constexpr int VK_F1 = 112;

struct TShiftState {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    friend bool operator==(const TShiftState&, const TShiftState&) = default;
};

struct TFont {
    bool Bold = false;
    int Size = 8;
    friend bool operator==(const TFont&, const TFont&) = default;
};

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TNotifyEvent = std::function<void(TObject& sender)>;
// Setting key to 0 drops the character.
using TKeyPressEvent = std::function<void(TObject& sender, char32_t& key)>;
// Setting key to 0 drops the key.
using TKeyEvent = std::function<void(TObject& sender, int& key, TShiftState shift)>;
using TCloseEvent = std::function<void(TObject& sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TObject& sender, bool& canClose)>;

// The silent abort: ends the current user action without any message.
class EAbort : public std::exception {
  public:
    const char* what() const noexcept override { return "Operation aborted"; }
};
[[noreturn]] void Abort();

// A request the toolkit refuses, e.g. focusing a disabled control. The text is for the user.
class EInvalidOperation : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The properties a form announces. Control-level: Geometry stands for Left/Top/Width/Height/Align.
// Form-level: Focus (component = the newly focused control, or the form when the focus was cleared),
// Active, WindowState, Modal, Close (the window was closed). Application-level: Created, Destroyed
// (component = the form), Cursor.
enum class Property {
    Enabled,
    Visible,
    Color,
    Geometry,
    TabOrder,
    TabStop,
    Hint,
    ShowHint,
    Caption,
    Font,
    Parent,
    Text,
    Selection,
    MaxLength,
    ReadOnly,
    EditMask,
    Items,
    ItemIndex,
    Checked,
    Position,
    Glyph,
    Flat,
    Repaint,
    Focus,
    Active,
    WindowState,
    Modal,
    Close,
    Created,
    Destroyed,
    Cursor,
};
constexpr int PropertyCount = static_cast<int>(Property::Cursor) + 1;
const char* propertyName(Property property); // "Geometry", for logs and tests

// What a view is told after a property changed. `component` is the control or non-visual component
// (the form itself for form-level changes, null for application-level ones such as the cursor).
struct PropertyChange {
    TForm* form = nullptr;
    TComponent* component = nullptr;
    std::string name; // component's Name
    Property property = Property::Repaint;
};
using PropertyObserver = std::function<void(const PropertyChange&)>;

// A day of the calendar, as the clock gives it.
struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;
    friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

} // namespace dimesc::ui
