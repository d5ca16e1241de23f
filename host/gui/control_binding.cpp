/*
 * Builds the Qt widget that shows a toolkit control and copies the control's properties into it.
 * makeBinding picks a binding class and a widget class from the control's dynamic type, and bindAs
 * creates the pair and fills it through applyAll. Later changes enter through apply, which handles
 * the properties common to all controls and passes the rest to the kind's applyOwn. refreshInput
 * is a second way in: it rewrites text, selection, chosen item or check from the control after
 * input may have disturbed the widget. Data flows from control to widget only.
 */
#include "host/gui/control_binding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>
#include <optional>

#include "host/gui/appearance.h"
#include "platform/ui/edit.h"
#include "platform/ui/std_controls.h"

namespace dimesc::gui {

namespace {

// True for the named property, and for none given (every property).
bool names(std::optional<ui::Property> property, ui::Property name) {
    // This lets one applyOwn body serve both a single change from apply and the full pass that
    // applyAll makes with std::nullopt.
    return !property || *property == name;
}

// Qt must never move the focus or change a value on its own: the view hands every key and click
// to the toolkit and shows what the toolkit made of it.
void keepInputForTheToolkit(QWidget& widget) {
    // NoFocus rules out focus by Tab or click, but setFocus called from code still works, and
    // FormView::syncFocus relies on that.
    widget.setFocusPolicy(Qt::NoFocus);
    widget.setContextMenuPolicy(Qt::NoContextMenu);
    // Text dropped on the widget would change it without the control knowing.
    widget.setAcceptDrops(false);
    // An input method would compose text straight into the widget, past the key handling of the
    // view.
    widget.setAttribute(Qt::WA_InputMethodEnabled, false);
}

// Shows a caption whose width depends on its text and font, so the bounds are worked out again
// whenever the caption, the font or the geometry changes.
class LabelBinding : public ControlBinding {
  public:
    LabelBinding(ui::TLabel& label, QLabel& widget) : ControlBinding(label, widget), widget_(widget) {
        // Without this QLabel guesses the format, and a caption such as "<b>x</b>" would be shown
        // as bold text instead of as written.
        widget_.setTextFormat(Qt::PlainText);
        widget_.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

  protected:
    bool applyOwn(std::optional<ui::Property> property) override {
        if (!names(property, ui::Property::Caption)) {
            return false;
        }
        // The text goes in before the geometry: shownGeometry asks the widget for its size hint,
        // which must already be that of the new caption.
        widget_.setText(qtText(control().Caption()));
        widget_.setGeometry(shownGeometry());
        return true;
    }
    // A label grows to its caption, as the familiar toolkit's labels size themselves.
    QRect shownGeometry() const override {
        // A control 40 wide whose caption needs 65 is shown 65 wide; one 100 wide with the same
        // caption stays at 100. The height is not stretched.
        QRect bounds = ControlBinding::shownGeometry();
        bounds.setWidth(std::max(bounds.width(), widget_.sizeHint().width()));
        return bounds;
    }

  private:
    QLabel& widget_;
};

// Shows the text, caret and selection of an edit. The QLineEdit is a display only: refreshInput
// overwrites whatever Qt did to it with what the control holds.
class EditBinding : public ControlBinding {
  public:
    EditBinding(ui::TEdit& edit, QLineEdit& widget)
        : ControlBinding(edit, widget), edit_(edit), widget_(widget) {
        keepInputForTheToolkit(widget_);
        widget_.setDragEnabled(false);
        widget_.setMaxLength(32767);        // the toolkit limits typing; the box shows whatever it holds
        widget_.setTextMargins(2, 0, 2, 0); // a short box filled to its limit keeps a margin
    }

    MouseRole mouseRole() const override { return MouseRole::FocusOnPress; }

    // Writes the text first and the caret or selection after it, because setText moves the caret
    // to the end and drops the selection. Equal text is not written again.
    void refreshInput() override {
        const std::string shown = edit_.EditText();
        const QString text = qtText(shown);
        if (widget_.text() != text) {
            widget_.setText(text);
        }
        // Both ends are converted to positions in the QString before they are subtracted, so the
        // length is in UTF-16 units, as QLineEdit counts. A start of 2 and an end of 5 select 3
        // units and leave the caret at 5.
        const int start = utf16Position(shown, edit_.SelStart());
        const int end = utf16Position(shown, edit_.SelStart() + edit_.SelLength());
        if (end > start) {
            widget_.setSelection(start, end - start);
        } else {
            // With nothing selected only the caret is placed, after any old highlight is removed.
            widget_.deselect();
            widget_.setCursorPosition(start);
        }
    }

  protected:
    bool applyOwn(std::optional<ui::Property> property) override {
        bool known = false;
        if (names(property, ui::Property::ReadOnly)) {
            widget_.setReadOnly(edit_.ReadOnly());
            known = true;
        }
        // Text, selection and mask share one path: refreshInput reads EditText and the selection
        // together, so it does not matter which of them was announced.
        if (names(property, ui::Property::Text) || names(property, ui::Property::Selection) ||
            names(property, ui::Property::EditMask)) {
            refreshInput();
            known = true;
        }
        // MaxLength is claimed as known though nothing is written, since the widget keeps its own
        // fixed limit.
        return known || property == ui::Property::MaxLength;
    }
    bool paintsTextArea() const override { return true; }

  private:
    ui::TEdit& edit_;
    QLineEdit& widget_;
};

// Shows the items and the chosen item of a drop-down list. The box is not editable, so ItemIndex
// is the whole of its input state.
class ComboBinding : public ControlBinding {
  public:
    ComboBinding(ui::TComboBox& combo, QComboBox& widget)
        : ControlBinding(combo, widget), combo_(combo), widget_(widget) {
        keepInputForTheToolkit(widget_);
        widget_.setEditable(false);
        widget_.setMaxVisibleItems(12);
    }

    MouseRole mouseRole() const override { return MouseRole::ListOnPress; }

    void refreshInput() override {
        // Signals are blocked so that an index set from the control is not announced as a change
        // made in the widget. An ItemIndex of -1 shows the box with no item chosen.
        const QSignalBlocker quiet(widget_);
        if (widget_.currentIndex() != combo_.ItemIndex()) {
            widget_.setCurrentIndex(combo_.ItemIndex());
        }
    }

  protected:
    bool applyOwn(std::optional<ui::Property> property) override {
        if (names(property, ui::Property::Items)) {
            const QSignalBlocker quiet(widget_);
            widget_.clear();
            for (const std::string& item : combo_.Items()) {
                widget_.addItem(qtText(item));
            }
            // Qt makes item 0 current by itself when the first item enters an empty box. The index
            // goes back to -1 here, and refreshInput below then sets the one the control holds.
            widget_.setCurrentIndex(-1);
        }
        // Rebuilding the items loses the chosen index, so a change of Items must also restore it.
        // The full pass gets here too, as names is true for no property.
        if (names(property, ui::Property::ItemIndex) || property == ui::Property::Items) {
            refreshInput();
            return true;
        }
        return !property;
    }
    bool paintsTextArea() const override { return true; }

  private:
    ui::TComboBox& combo_;
    QComboBox& widget_;
};

// Shows a check box's caption and state. The widget never toggles itself, because the view
// swallows its mouse input and sends the toolkit a click instead.
class CheckBinding : public ControlBinding {
  public:
    CheckBinding(ui::TCheckBox& check, QCheckBox& widget)
        : ControlBinding(check, widget), check_(check), widget_(widget) {
        keepInputForTheToolkit(widget_);
    }

    MouseRole mouseRole() const override { return MouseRole::ClickOnRelease; }

    void refreshInput() override {
        // setChecked emits toggled when the state changes; blocking it keeps a change made by the
        // control from looking like one made by the user.
        const QSignalBlocker quiet(widget_);
        widget_.setChecked(check_.Checked());
    }

  protected:
    bool applyOwn(std::optional<ui::Property> property) override {
        bool known = false;
        if (names(property, ui::Property::Caption)) {
            widget_.setText(qtText(check_.Caption()));
            known = true;
        }
        if (names(property, ui::Property::Checked)) {
            refreshInput();
            known = true;
        }
        return known;
    }

  private:
    ui::TCheckBox& check_;
    QCheckBox& widget_;
};

// Shows a group's caption as the box title. Only the focus is refused here: the group takes no
// input itself, and its widget serves as the parent of the widgets inside it.
class GroupBinding : public ControlBinding {
  public:
    GroupBinding(ui::TGroupBox& group, QGroupBox& widget) : ControlBinding(group, widget), widget_(widget) {
        widget_.setFocusPolicy(Qt::NoFocus);
    }

  protected:
    bool applyOwn(std::optional<ui::Property> property) override {
        if (!names(property, ui::Property::Caption)) {
            return false;
        }
        widget_.setTitle(qtText(control().Caption()));
        return true;
    }

  private:
    QGroupBox& widget_;
};

class PanelBinding : public ControlBinding {
  public:
    PanelBinding(ui::TPanel& panel, QFrame& widget) : ControlBinding(panel, widget) {
        widget.setFrameStyle(QFrame::Panel | QFrame::Raised);
        widget.setFocusPolicy(Qt::NoFocus);
    }

  protected:
    bool applyOwn(std::optional<ui::Property> property) override {
        // A QFrame has no text, so a caption change is claimed as known and leaves the frame as it
        // is.
        return names(property, ui::Property::Caption);
    }
};

// A flat button: its glyph as the icon, its caption (if any) beside it, raised only under the mouse.
class SpeedButtonBinding : public ControlBinding {
  public:
    SpeedButtonBinding(ui::TSpeedButton& button, QToolButton& widget)
        : ControlBinding(button, widget), button_(button), widget_(widget) {
        widget_.setFocusPolicy(Qt::NoFocus);
    }

    MouseRole mouseRole() const override { return MouseRole::NativeButton; }

  protected:
    bool applyOwn(std::optional<ui::Property> property) override {
        bool known = false;
        if (names(property, ui::Property::Flat)) {
            widget_.setAutoRaise(button_.Flat());
            known = true;
        }
        // Geometry belongs here because the icon size is derived from the button's size; apply
        // passes Geometry on to applyOwn for this purpose.
        if (names(property, ui::Property::Glyph) || names(property, ui::Property::Caption) ||
            property == ui::Property::Geometry) {
            widget_.setIcon(glyphIcon(button_.Glyph()));
            // The icon is a square 6 smaller than the shorter side and at least 8: a 25 by 22
            // button gives 16, while a 12 by 12 one would give 6 and gets 8.
            const int side = std::max(8, std::min(button_.Width(), button_.Height()) - 6);
            widget_.setIconSize(QSize(side, side));
            widget_.setText(qtText(button_.Caption()));
            // An empty caption gives an icon-only button even when the glyph is empty too; a
            // caption without a glyph gives text only.
            widget_.setToolButtonStyle(button_.Caption().empty() ? Qt::ToolButtonIconOnly
                                       : button_.Glyph().empty() ? Qt::ToolButtonTextOnly
                                                                 : Qt::ToolButtonTextBesideIcon);
            known = true;
        }
        return known;
    }

  private:
    ui::TSpeedButton& button_;
    QToolButton& widget_;
};

class PushButtonBinding : public ControlBinding {
  public:
    PushButtonBinding(ui::TButton& button, QPushButton& widget)
        : ControlBinding(button, widget), widget_(widget) {
        widget_.setFocusPolicy(Qt::NoFocus);
        // Inside a QDialog a push button is auto-default, which lets Enter press it. Enter has to
        // reach the form as a key instead.
        widget_.setAutoDefault(false);
    }

    MouseRole mouseRole() const override { return MouseRole::NativeButton; }

  protected:
    bool applyOwn(std::optional<ui::Property> property) override {
        if (!names(property, ui::Property::Caption)) {
            return false;
        }
        widget_.setText(qtText(control().Caption()));
        return true;
    }

  private:
    QPushButton& widget_;
};

class ProgressBinding : public ControlBinding {
  public:
    ProgressBinding(ui::TProgressBar& bar, QProgressBar& widget)
        : ControlBinding(bar, widget), bar_(bar), widget_(widget) {
        widget_.setTextVisible(false);
    }

  protected:
    bool applyOwn(std::optional<ui::Property> property) override {
        if (!names(property, ui::Property::Position)) {
            return false;
        }
        // The range must come first, as QProgressBar ignores a value outside its current range.
        // Going from 0..10 to 0..100 with Position 50, a value set first would be dropped. A range
        // of 0 to 0 makes Qt draw a busy bar.
        widget_.setRange(bar_.Min(), bar_.Max());
        widget_.setValue(bar_.Position());
        return true;
    }

  private:
    ui::TProgressBar& bar_;
    QProgressBar& widget_;
};

// The fallback for a control of no listed kind. It has no properties of its own to show, but
// bounds, colour, font, hint, enabling and visibility still follow the control.
class PlainBinding : public ControlBinding {
  public:
    using ControlBinding::ControlBinding;
};

template <class Binding, class Widget, class Control>
std::unique_ptr<ControlBinding> bindAs(Control& control, QWidget* parent) {
    // The parent owns the widget through Qt's object tree; the binding holds just a reference and
    // does not delete it.
    auto* widget = new Widget(parent);
    // FormView::widgetNamed finds the widget by this object name.
    widget->setObjectName(qtText(control.Name()));
    auto binding = std::make_unique<Binding>(control, *widget);
    // This cannot move into the base constructor: applyAll calls virtual methods, and the
    // overrides of the derived binding are not reachable until it is constructed.
    binding->applyAll();
    return binding;
}

} // namespace

// Handles one change by reading the control's current value, so repeated or late changes end in
// the same state. The result of applyOwn is ignored: a property that no branch and no kind knows
// simply has no effect.
void ControlBinding::apply(ui::Property property) {
    if (property == ui::Property::Enabled) {
        widget_.setEnabled(control_.Enabled());
    } else if (property == ui::Property::Visible) {
        widget_.setVisible(control_.Visible());
    } else if (property == ui::Property::Color) {
        applyBackground(widget_, control_.Color(), paintsTextArea());
    } else if (property == ui::Property::Geometry) {
        applyGeometry();
        applyOwn(property);
    } else if (property == ui::Property::Hint || property == ui::Property::ShowHint) {
        applyHint();
    } else if (property == ui::Property::Font) {
        widget_.setFont(fontOf(control_.Font(), widget_.font()));
        // A label's width follows its size hint, which changes with the font, so the bounds are
        // set again.
        applyGeometry();
    } else if (property == ui::Property::Repaint) {
        widget_.update();
    } else {
        applyOwn(property);
    }
}

// Brings a new or reparented widget fully up to date. The geometry set first is provisional for a
// label, whose applyOwn sets it again once the font and caption are in place.
void ControlBinding::applyAll() {
    applyGeometry();
    widget_.setEnabled(control_.Enabled());
    applyBackground(widget_, control_.Color(), paintsTextArea());
    widget_.setFont(fontOf(control_.Font(), widget_.font()));
    applyHint();
    applyOwn(std::nullopt);
    // Visibility comes last, so the widget appears with its contents already set.
    widget_.setVisible(control_.Visible());
}

void ControlBinding::applyGeometry() {
    widget_.setGeometry(shownGeometry());
}

QRect ControlBinding::shownGeometry() const {
    // The position is relative to the parent's widget. A negative size is shown as 0, so a Width
    // of -5 gives an empty rectangle.
    return {control_.Left(), control_.Top(), std::max(0, control_.Width()), std::max(0, control_.Height())};
}

void ControlBinding::applyHint() {
    // An empty string removes the tooltip, so switching ShowHint off takes effect without touching
    // the hint itself.
    widget_.setToolTip(control_.ShowHint() ? tooltipOf(control_.Hint()) : QString());
}

// The first matching cast wins, so a type derived from another listed one has to be tested before
// its base. The control must be fully constructed: while a base constructor runs, dynamic_cast
// does not see the derived type and the wrong widget would be chosen.
std::unique_ptr<ControlBinding> makeBinding(ui::TControl& control, QWidget* parent) {
    if (auto* edit = dynamic_cast<ui::TEdit*>(&control)) {
        return bindAs<EditBinding, QLineEdit>(*edit, parent);
    }
    if (auto* combo = dynamic_cast<ui::TComboBox*>(&control)) {
        return bindAs<ComboBinding, QComboBox>(*combo, parent);
    }
    if (auto* check = dynamic_cast<ui::TCheckBox*>(&control)) {
        return bindAs<CheckBinding, QCheckBox>(*check, parent);
    }
    if (auto* group = dynamic_cast<ui::TGroupBox*>(&control)) {
        return bindAs<GroupBinding, QGroupBox>(*group, parent);
    }
    if (auto* panel = dynamic_cast<ui::TPanel*>(&control)) {
        return bindAs<PanelBinding, QFrame>(*panel, parent);
    }
    if (auto* speed = dynamic_cast<ui::TSpeedButton*>(&control)) {
        return bindAs<SpeedButtonBinding, QToolButton>(*speed, parent);
    }
    if (auto* push = dynamic_cast<ui::TButton*>(&control)) {
        return bindAs<PushButtonBinding, QPushButton>(*push, parent);
    }
    if (auto* bar = dynamic_cast<ui::TProgressBar*>(&control)) {
        return bindAs<ProgressBinding, QProgressBar>(*bar, parent);
    }
    if (auto* label = dynamic_cast<ui::TLabel*>(&control)) {
        return bindAs<LabelBinding, QLabel>(*label, parent);
    }
    return bindAs<PlainBinding, QWidget>(control, parent);
}

} // namespace dimesc::gui
