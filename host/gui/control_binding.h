#pragma once
// One toolkit control shown by one Qt widget. The control is the truth: the binding only writes
// the control's properties into the widget, never the other way round.

#include <QRect>

#include <memory>
#include <optional>

#include "platform/ui/control.h"

class QWidget;

namespace dimesc::gui {

// What a mouse press on the control's widget means for the toolkit.
enum class MouseRole {
    None,           // labels, groups, panels: nothing happens
    FocusOnPress,   // edits: the press puts the focus there
    ClickOnRelease, // check boxes: a click when the button is let go over it
    ListOnPress,    // drop-down lists: the focus, then the list opens
    NativeButton,   // buttons: the widget's own click signal is the click
};

class ControlBinding {
  public:
    ControlBinding(ui::TControl& control, QWidget& widget) : control_(control), widget_(widget) {}
    virtual ~ControlBinding() = default;
    ControlBinding(const ControlBinding&) = delete;
    ControlBinding& operator=(const ControlBinding&) = delete;

    ui::TControl& control() const { return control_; }
    QWidget& widget() const { return widget_; }
    virtual MouseRole mouseRole() const { return MouseRole::None; }

    // Shows the control's current value of one announced property.
    void apply(ui::Property property);
    void applyAll();
    // Re-reads what input may have changed: text, caret and selection, the chosen item, the check.
    virtual void refreshInput() {}

  protected:
    // The properties only this kind of control has (all of them for none given); false when the
    // property is not one of them.
    virtual bool applyOwn(std::optional<ui::Property> property) { return !property; }
    // Whether the control's colour paints a text area (edits, lists) rather than a face.
    virtual bool paintsTextArea() const { return false; }
    // Where the widget stands: the control's own bounds, unless its kind sizes itself.
    virtual QRect shownGeometry() const;

  private:
    void applyGeometry();
    void applyHint();

    ui::TControl& control_;
    QWidget& widget_;
};

// The widget and binding for a control, the widget created as a child of `parent`.
std::unique_ptr<ControlBinding> makeBinding(ui::TControl& control, QWidget* parent);

} // namespace dimesc::gui
