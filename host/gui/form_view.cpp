/*
 * Shows a form as a tree of Qt widgets and turns the user's input on them into toolkit gestures.
 * Changes of the form come in through apply, which finds the component's binding in bindings_ or
 * queues the making of one. Input comes in through eventFilter or the signals joined in
 * connectInput, and reaches the toolkit inside runGesture. A gesture may destroy the form or the
 * view, so runGesture checks for both before afterGesture drops, adds and refreshes bindings and
 * puts the focus where the form has it.
 */
#include "host/gui/form_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <unordered_set>

#include "host/gui/appearance.h"
#include "host/gui/key_input.h"
#include "host/gui/view_registry.h"
#include "platform/ui/gestures.h"

namespace dimesc::gui {

namespace {

// Wheel and context menu count as mouse input so that handleMouse can swallow them; otherwise
// turning the wheel over a drop-down list would change its item.
bool isMouseInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// The type is compared before the cast, so the cast is valid as long as callers pass a mouse
// button type.
bool isLeftButton(const QEvent& event, QEvent::Type type) {
    return event.type() == type && static_cast<const QMouseEvent&>(event).button() == Qt::LeftButton;
}

// Gathers the addresses of the controls at all depths below the parent, which itself is not
// included.
void collectControls(const ui::TWinControl& parent, std::unordered_set<const ui::TComponent*>& out) {
    for (ui::TControl* child : parent.children()) {
        out.insert(child);
        if (const auto* container = dynamic_cast<const ui::TWinControl*>(child)) {
            collectControls(*container, out);
        }
    }
}

// Does nothing for a widget that is not a combo box. The item picked later comes back through the
// activated signal joined in connectInput.
void openList(ControlBinding& binding) {
    if (auto* list = qobject_cast<QComboBox*>(&binding.widget())) {
        list->showPopup();
    }
}

} // namespace

// The children are bound before the tab order and focus are set, because both look up widgets in
// bindings_. The formChanged signals emitted here reach nobody, as no one can have connected yet.
FormView::FormView(ui::TForm& form, ViewRegistry& views, QWidget* parent)
    : QWidget(parent), form_(&form), views_(views) {
    setObjectName(qtText(form.Name()));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // The view filters its own events as well: syncFocus gives it the focus when no control has
    // it, and the keys then arrive at the view itself.
    installEventFilter(this);
    views_.attach(*this);
    applyFormProperty(ui::Property::Geometry);
    applyFormProperty(ui::Property::Color);
    bindChildren(form);
    applyTabOrder();
    syncFocus();
}

FormView::~FormView() {
    views_.detach(*this);
    // The widgets go after this part of the view: their signals must not reach it any more.
    for (const auto& [control, binding] : bindings_) {
        disconnect(&binding->widget(), nullptr, this, nullptr);
    }
}

QWidget* FormView::widgetFor(const ui::TControl& control) const {
    ControlBinding* binding = bindingOf(&control);
    return binding != nullptr ? &binding->widget() : nullptr;
}

// Searches all depths for the object name given by bindAs; null when nothing has that name.
QWidget* FormView::widgetNamed(std::string_view name) const {
    return findChild<QWidget*>(qtText(name));
}

// The window has no binding, so eventFilter takes its keys and watches its focus but leaves its
// mouse input to Qt.
void FormView::takeKeysOf(QWidget& window) {
    window.installEventFilter(this);
}

ui::Outcome FormView::runGesture(const std::function<ui::Outcome()>& gesture) {
    if (form_ == nullptr) {
        return ui::Outcome::Refused;
    }
    // The pointer turns null if the gesture deletes this view, and then no member may be touched.
    // The outcome is a local, so it can still be returned.
    const QPointer<FormView> self(this);
    const ui::Outcome outcome = gesture();
    if (self) {
        afterGesture();
    }
    return outcome;
}

// ---- following the form ----

void FormView::apply(const ui::PropertyChange& change) {
    if (form_ == nullptr) {
        return;
    }
    if (change.component == form_) {
        applyFormProperty(change.property);
        return;
    }
    if (change.property == ui::Property::Focus) {
        syncFocus();
        return;
    }
    auto* control = dynamic_cast<ui::TControl*>(change.component);
    if (control == nullptr) {
        return; // a non-visual member: nothing to show
    }
    ControlBinding* binding = bindingOf(control);
    // Dropping this change loses nothing: the binding made later reads all the control's current
    // values through applyAll.
    if (binding == nullptr) {
        bindNewControlsSoon();
        return;
    }
    if (change.property == ui::Property::Parent) {
        reparent(*binding);
        return;
    }
    binding->apply(change.property);
    // The binding has nothing to show for these two; the order is a matter of the whole form and
    // is chained anew.
    if (change.property == ui::Property::TabOrder || change.property == ui::Property::TabStop) {
        applyTabOrder();
    }
}

// form_ is cleared before the signal, so a listener that asks form() gets null. From here on
// apply, syncFocus, runGesture and the key and mouse handlers stop before they touch a control.
void FormView::formDestroyed() {
    form_ = nullptr;
    pressedCheck_ = nullptr;
    emit formGone();
}

// Needs a living form; the constructor and apply, its callers, see to that.
void FormView::applyFormProperty(ui::Property property) {
    if (property == ui::Property::Geometry) {
        setFixedSize(form_->ClientWidth(), form_->ClientHeight());
    } else if (property == ui::Property::Color) {
        applyBackground(*this, form_->Color(), false);
    } else if (property == ui::Property::Focus) {
        syncFocus();
    } else if (property == ui::Property::Repaint) {
        update();
    }
    // Sent for each property, also those handled above, and after the view has changed: a window
    // that adjusts its size on Geometry must find the new fixed size in place.
    emit formChanged(property);
}

void FormView::syncFocus() {
    if (form_ == nullptr) {
        return;
    }
    // The view itself takes the focus when the form has no active control or that control has no
    // widget yet, so that keys still arrive.
    QWidget* target = this;
    if (const ui::TWinControl* focused = form_->ActiveControl()) {
        if (QWidget* widget = widgetFor(*focused)) {
            target = widget;
        }
    }
    // In an inactive window focusWidget may already be right while hasFocus is false; setFocus
    // then just records the widget for when the window becomes active. When both hold nothing is
    // set, so the FocusIn that setFocus causes does not lead to an endless round.
    if (target->window()->focusWidget() != target || !target->hasFocus()) {
        target->setFocus(Qt::OtherFocusReason);
    }
    if (ControlBinding* binding = bindingOfWidget(target)) {
        binding->refreshInput(); // Qt's own focus handling may have moved the caret
    }
}

// Chains the widgets in pairs: for A, B, C it sets A before B, then B before C. If B has no widget
// yet, A is joined directly to C.
void FormView::applyTabOrder() {
    QWidget* previous = nullptr;
    for (const ui::TWinControl* control : form_->tabOrderControls()) {
        QWidget* widget = widgetFor(*control);
        if (widget == nullptr) {
            continue;
        }
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, widget);
        }
        previous = widget;
    }
}

// ---- widgets for controls ----

ControlBinding* FormView::bindingOf(const ui::TComponent* component) const {
    const auto found = bindings_.find(component);
    return found == bindings_.end() ? nullptr : found->second.get();
}

// A linear search by widget address. It yields null for the view itself and for the window given
// to takeKeysOf.
ControlBinding* FormView::bindingOfWidget(const QObject* widget) const {
    for (const auto& [control, binding] : bindings_) {
        if (&binding->widget() == widget) {
            return binding.get();
        }
    }
    return nullptr;
}

// Makes the widget, registers it and joins its input. The reference stays valid after the move and
// after later insertions, because the map owns the binding through a pointer and the binding
// itself does not move.
ControlBinding& FormView::bind(ui::TControl& control) {
    QWidget* parent = widgetForParentOf(control);
    auto binding = makeBinding(control, parent);
    ControlBinding& result = *binding;
    result.widget().installEventFilter(this);
    bindings_[&control] = std::move(binding);
    connectInput(result);
    return result;
}

// A control added after the view was built announces itself while it is still being constructed:
// its widget is made once the construction is over.
void FormView::bindNewControlsSoon() {
    // A control may announce several properties while it is set up; the flag folds them into one
    // queued pass.
    if (bindingQueued_) {
        return;
    }
    bindingQueued_ = true;
    // The call runs from the event loop, and Qt drops it if the view is deleted before then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            bindingQueued_ = false;
            bindNewControls();
        },
        Qt::QueuedConnection);
}

void FormView::bindNewControls() {
    if (form_ == nullptr) {
        return;
    }
    const std::size_t before = bindings_.size();
    bindChildren(*form_);
    // bindChildren only adds, so comparing the sizes shows whether anything is new. The form's
    // active control may be among the new ones, hence the focus.
    if (bindings_.size() != before) {
        applyTabOrder();
        syncFocus();
    }
}

void FormView::bindChildren(const ui::TWinControl& parent) {
    for (ui::TControl* child : parent.children()) {
        if (bindingOf(child) == nullptr) {
            bind(*child);
        }
        // Containers that already have a widget are entered too, since a new control may sit deep
        // inside an old one.
        if (const auto* container = dynamic_cast<const ui::TWinControl*>(child)) {
            bindChildren(*container);
        }
    }
}

// Gives the widget to create a child in. A parent not bound yet is bound first, which climbs the
// chain until it meets a bound parent, the form or a control without a parent.
QWidget* FormView::widgetForParentOf(const ui::TControl& control) {
    ui::TWinControl* parent = control.Parent();
    if (parent == nullptr || parent == form_) {
        return this;
    }
    ControlBinding* binding = bindingOf(parent);
    return binding != nullptr ? &binding->widget() : &bind(*parent).widget();
}

// setParent hides the widget, and its position now counts from another parent, so all properties
// are applied again, ending with the visibility.
void FormView::reparent(ControlBinding& binding) {
    binding.widget().setParent(widgetForParentOf(binding.control()));
    binding.applyAll();
}

// Buttons and drop-down lists keep their own widgets' signals: the click of a button, the item
// picked in an open list.
void FormView::connectInput(ControlBinding& binding) {
    if (binding.mouseRole() == MouseRole::NativeButton) {
        if (auto* button = qobject_cast<QAbstractButton*>(&binding.widget())) {
            ui::TControl* control = &binding.control();
            connect(button, &QAbstractButton::clicked, this,
                    [this, control] { runGesture([control] { return ui::gesture::click(*control); }); });
        }
    }
    if (auto* list = qobject_cast<QComboBox*>(&binding.widget())) {
        auto* combo = dynamic_cast<ui::TComboBox*>(&binding.control());
        // activated is emitted for a choice made by the user, not for setCurrentIndex, so
        // refreshInput cannot set it off. If the toolkit does not take the item, the refresh after
        // the gesture puts the old one back.
        connect(list, &QComboBox::activated, this, [this, combo](int index) {
            runGesture([combo, index] { return ui::gesture::selectItem(*combo, index); });
        });
    }
}

// ---- input ----

bool FormView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        return handleKey(static_cast<QKeyEvent&>(*event), bindingOfWidget(watched));
    }
    if (type == QEvent::KeyRelease || type == QEvent::InputMethod) {
        return true;
    }
    // The widget still gets its FocusIn; the correction waits until Qt has finished moving the
    // focus.
    if (type == QEvent::FocusIn) {
        syncFocusSoon();
        return false;
    }
    ControlBinding* binding = bindingOfWidget(watched);
    return binding != nullptr && isMouseInput(type) && handleMouse(*event, *binding);
}

// Qt gave a widget the focus on its own (a window came back to the front, a click on a window's
// frame): the focus goes back where the form has it, once Qt is done.
void FormView::syncFocusSoon() {
    if (focusSyncQueued_) {
        return;
    }
    focusSyncQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the focus moves, so that a FocusIn caused by syncFocus can queue one
            // more pass, which then finds the focus in place.
            focusSyncQueued_ = false;
            syncFocus();
        },
        Qt::QueuedConnection);
}

// Returns true on each path, so Qt never acts on a key press itself.
bool FormView::handleKey(QKeyEvent& event, ControlBinding* binding) {
    if (form_ == nullptr) {
        return true;
    }
    // A key that opens the list is handled here, as the popup is Qt's and not the toolkit's. It is
    // swallowed even when the form's focus is on another control.
    if (binding != nullptr && binding->mouseRole() == MouseRole::ListOnPress && opensList(event)) {
        if (form_->ActiveControl() == &binding->control()) {
            openList(*binding);
        }
        return true;
    }
    const KeyInput input = keyInputOf(event);
    ui::TForm& form = *form_;
    if (input.key) {
        runGesture([&form, &input] { return ui::gesture::pressKey(form, *input.key, input.shift); });
    } else {
        typeCharacters(input.characters);
    }
    return true;
}

// Types one character per gesture and stops at the first that is not Done. If the second of three
// is Refused, the first stays, a beep sounds and the third is not typed. Other outcomes stop
// without a beep.
void FormView::typeCharacters(const std::u32string& characters) {
    const QPointer<FormView> self(this);
    for (const char32_t ch : characters) {
        // Checked in each round, because the character before may have closed the form or deleted
        // the view.
        if (!self || form_ == nullptr) {
            return;
        }
        ui::TForm& form = *form_;
        const ui::Outcome outcome = runGesture([&form, ch] { return ui::gesture::typeChar(form, ch); });
        if (outcome == ui::Outcome::Refused) {
            QApplication::beep();
        }
        if (outcome != ui::Outcome::Done) {
            return;
        }
    }
}

// Every mouse input on an edit, a list or a check box belongs to the toolkit; buttons and passive
// controls keep Qt's own handling.
bool FormView::handleMouse(QEvent& event, ControlBinding& binding) {
    if (form_ == nullptr) {
        return true;
    }
    ui::TControl& control = binding.control();
    switch (binding.mouseRole()) {
    case MouseRole::None:
    case MouseRole::NativeButton:
        return false;
    case MouseRole::FocusOnPress:
        if (isLeftButton(event, QEvent::MouseButtonPress)) {
            runGesture([&control] { return ui::gesture::focus(control); });
        }
        return true;
    case MouseRole::ListOnPress:
        if (isLeftButton(event, QEvent::MouseButtonPress)) {
            const ui::Outcome outcome = runGesture([&control] { return ui::gesture::focus(control); });
            // The list opens only if the form really made this control active; a focus change that
            // was refused or led elsewhere leaves it closed.
            if (outcome == ui::Outcome::Done && form_ != nullptr && form_->ActiveControl() == &control) {
                openList(binding);
            }
        }
        return true;
    case MouseRole::ClickOnRelease:
        if (isLeftButton(event, QEvent::MouseButtonPress)) {
            pressedCheck_ = &binding;
        } else if (isLeftButton(event, QEvent::MouseButtonRelease)) {
            const auto& release = static_cast<const QMouseEvent&>(event);
            // Qt sends the release to the widget that was pressed, even when the mouse has left
            // it, so the position must be tested. Pressing, dragging off and letting go makes no
            // click.
            const bool over =
                pressedCheck_ == &binding && binding.widget().rect().contains(release.position().toPoint());
            // Cleared before the click, since that gesture may remove the check box and its
            // binding.
            pressedCheck_ = nullptr;
            if (over) {
                runGesture([&control] { return ui::gesture::click(control); });
            }
        }
        return true;
    }
    return true;
}

void FormView::afterGesture() {
    if (form_ == nullptr) {
        return;
    }
    // Removed controls go first: refreshInputs would otherwise read freed ones. New controls are
    // bound before the refresh and the focus, so that both can reach them.
    forgetRemovedControls();
    bindNewControls();
    refreshInputs();
    syncFocus();
}

void FormView::refreshInputs() {
    for (const auto& [control, binding] : bindings_) {
        binding->refreshInput();
    }
}

// A control freed while its form lives takes its widget with it.
void FormView::forgetRemovedControls() {
    // An address in bindings_ may belong to a freed control, so the keys are only compared with
    // the living ones and never followed.
    std::unordered_set<const ui::TComponent*> live;
    collectControls(*form_, live);
    for (auto it = bindings_.begin(); it != bindings_.end();) {
        if (live.contains(it->first)) {
            ++it;
            continue;
        }
        if (pressedCheck_ == it->second.get()) {
            pressedCheck_ = nullptr;
        }
        it->second->widget().hide();
        // Deleted later because this can run inside the widget's own signal or event, such as the
        // click of a button that removes itself. Hiding it takes it off the screen at once.
        it->second->widget().deleteLater();
        it = bindings_.erase(it);
    }
}

} // namespace dimesc::gui
