#pragma once
// The Qt view of any toolkit form: one widget per control, placed by the control's own geometry,
// following every property change the form announces.
//
// The form is the truth. Qt never edits a value or moves the focus on its own: every widget refuses
// the keyboard focus, and the view takes each key press, mouse press and click on its widgets and
// sends it to the toolkit as a gesture (typeChar, pressKey, focus, click, selectItem). After each
// gesture it reads back what the controls hold, and the Qt focus follows the form's ActiveControl.

#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "host/gui/control_binding.h"
#include "platform/ui/application.h"

class QKeyEvent;
class QMouseEvent;

namespace dimesc::gui {

class ViewRegistry;

class FormView : public QWidget {
    Q_OBJECT

  public:
    FormView(ui::TForm& form, ViewRegistry& views, QWidget* parent = nullptr);
    ~FormView() override;

    ui::TForm* form() const { return form_; } // null once the form is gone
    QWidget* widgetFor(const ui::TControl& control) const;
    QWidget* widgetNamed(std::string_view name) const; // the widget of the form's control of that name

    // Key presses that reach `window` (the window around the view) go to the form as well.
    void takeKeysOf(QWidget& window);
    // Runs one gesture of the user on the form, then shows what it changed. Returns Refused when the
    // form is gone.
    ui::Outcome runGesture(const std::function<ui::Outcome()>& gesture);

    // From the registry.
    void apply(const ui::PropertyChange& change);
    void formDestroyed();

    // Moves the Qt focus to the widget of the form's focused control.
    void syncFocus();
    void syncFocusSoon();

  signals:
    // A property of the form itself changed (Caption, Visible, WindowState, Active, Close, Geometry,
    // Modal), for the window around the view.
    void formChanged(ui::Property property);
    void formGone();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ControlBinding* bindingOf(const ui::TComponent* component) const;
    ControlBinding* bindingOfWidget(const QObject* widget) const;
    ControlBinding& bind(ui::TControl& control);
    void bindChildren(const ui::TWinControl& parent);
    void bindNewControlsSoon();
    void bindNewControls();
    QWidget* widgetForParentOf(const ui::TControl& control);
    void connectInput(ControlBinding& binding);
    void reparent(ControlBinding& binding);
    void applyFormProperty(ui::Property property);
    void applyTabOrder();

    bool handleKey(QKeyEvent& event, ControlBinding* binding);
    bool handleMouse(QEvent& event, ControlBinding& binding);
    void typeCharacters(const std::u32string& characters);
    void afterGesture();
    void refreshInputs();
    void forgetRemovedControls();

    ui::TForm* form_;
    ViewRegistry& views_;
    std::unordered_map<const ui::TComponent*, std::unique_ptr<ControlBinding>> bindings_;
    ControlBinding* pressedCheck_ = nullptr; // the check box the mouse button went down on
    bool focusSyncQueued_ = false;
    bool bindingQueued_ = false;
};

} // namespace dimesc::gui
