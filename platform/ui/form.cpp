/*
 * Implements a form's life: showing, modal running, closing, tab order and the movement of focus.
 * Show() and Hide() change visibility and inform the application object, while Close() asks the
 * handlers first and then hides, minimizes or releases. A focus move runs exit events from the old
 * control outwards, then enter events inwards to the new one. Handlers may move the focus
 * themselves, so focusMoves_ counts the moves and an outer move stops when the count has changed
 * under it.
 */
#include "platform/ui/form.h"

#include "platform/ui/application.h"

#include <algorithm>

namespace dimesc::ui {

namespace {

// Sets a flag for a scope and restores it on every way out.
class FlagScope {
  public:
    explicit FlagScope(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = previous_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
    bool previous_;
};

// Depth first: a container that accepts focus comes before its children, and one that does not
// still contributes them. Tab stops, enabling and visibility are left to the callers.
void collectTabOrder(const TWinControl& parent, std::vector<TWinControl*>& out) {
    for (TControl* child : parent.childrenInTabOrder()) {
        auto* control = dynamic_cast<TWinControl*>(child);
        if (!control) {
            continue;
        }
        if (control->acceptsFocus()) {
            out.push_back(control);
        }
        collectTabOrder(*control, out);
    }
}

// A second instance of a screen whose first one is still alive gets "NAME_1", "NAME_2", ...
std::string uniqueName(const TComponent* owner, const std::string& name) {
    if (!owner || name.empty() || !owner->FindComponent(name)) {
        return name;
    }
    for (int n = 1;; ++n) {
        std::string candidate = name + "_" + std::to_string(n);
        if (!owner->FindComponent(candidate)) {
            return candidate;
        }
    }
}

} // namespace

TForm::TForm(TComponent* owner, std::string name) : TWinControl(owner) {
    setName(uniqueName(owner, name));
    setVisibleDefault(false);
    setColorDefault(clBtnFace);
    Application().formConstructed(*this);
}

TForm::~TForm() {
    destroying_ = true;
    focused_ = nullptr;
    // Owned controls must go while this object is still a whole TForm, because their destructors
    // call forgetControl() on it. Left to the base destructors, they would reach members already
    // destroyed.
    destroyOwnedComponents();
    Application().formDestructed(*this);
}

void TForm::setClientWidth(int width) {
    if (width == clientWidth_) {
        return;
    }
    clientWidth_ = width;
    changed(Property::Geometry);
    Realign();
}

void TForm::setClientHeight(int height) {
    if (height == clientHeight_) {
        return;
    }
    clientHeight_ = height;
    changed(Property::Geometry);
    Realign();
}

void TForm::setWindowState(TWindowState state) {
    if (state == windowState_) {
        return;
    }
    windowState_ = state;
    changed(Property::WindowState);
}

void TForm::setModalResult(int result) {
    modalResult_ = result;
}

bool TForm::Active() const {
    return Application().ActiveForm() == this;
}

void TForm::setActiveControl(TWinControl* control) {
    if (!control) {
        if (focused_) {
            focused_ = nullptr;
            ++focusMoves_;
            announce(*this, Property::Focus);
        }
        return;
    }
    if (Visible()) {
        control->SetFocus();
        return;
    }
    // A hidden form cannot pass canFocus(), so the control is only recorded, without enter or exit
    // events. Show() then keeps it instead of picking the first tab stop.
    if (control->form() != this) {
        throw std::logic_error("control " + control->Name() + " is not on form " + Name());
    }
    focused_ = control;
    ++focusMoves_;
    announce(*control, Property::Focus);
}

// ---- showing and closing ----

void TForm::setShown(bool shown) {
    // Names the base version because TForm::setVisible() calls Show() or Hide(), which would come
    // back here.
    TControl::setVisible(shown);
}

void TForm::Show() {
    if (!Visible()) {
        // OnShow runs while the form is still hidden, so a control it makes active is just
        // recorded. The search for a first control has to wait until the form is visible.
        DoShow();
        setShown(true);
    }
    BringToFront();
    if (!focused_) {
        if (TWinControl* first = FindNextControl(nullptr, true)) {
            moveFocus(*first);
        }
    }
}

void TForm::Hide() {
    if (!Visible()) {
        return;
    }
    setShown(false);
    Application().formHidden(*this);
}

void TForm::setVisible(bool visible) {
    if (visible) {
        Show();
    } else {
        Hide();
    }
}

void TForm::BringToFront() {
    if (Visible()) {
        Application().formShown(*this);
    }
}

int TForm::ShowModal() {
    if (Visible()) {
        throw EInvalidOperation("Não é possível exibir modalmente uma janela visível.");
    }
    modalResult_ = mrNone;
    modal_ = true;
    Application().beginModal(*this);
    announce(*this, Property::Modal);
    // Undoes the modal state on return and on exceptions alike; the returned result is read before
    // this runs.
    struct ModalScope {
        TForm& form;
        ~ModalScope() {
            form.modal_ = false;
            Application().endModal(form);
            form.announce(form, Property::Modal);
        }
    } scope{*this};
    try {
        Show();
        Application().services().runModal(*this);
        if (Visible()) {
            Close();
        }
    } catch (...) {
        if (Visible()) {
            Hide(); // nothing drives it any more
        }
        throw;
    }
    if (Visible()) {
        // A refusal in Close() has reset the result to mrNone, and that is what the caller
        // receives.
        Hide(); // it refused to close, but nothing drives it any more
    }
    return modalResult_;
}

TCloseAction TForm::DefaultCloseAction() const {
    if (defaultCloseAction_) {
        return *defaultCloseAction_;
    }
    return formStyle_ == fsMDIChild ? TCloseAction::caMinimize : TCloseAction::caHide;
}

void TForm::Close() {
    // A handler that calls Close() again during the closing returns here instead of asking all the
    // questions twice.
    if (closing_) {
        return;
    }
    FlagScope scope(closing_);
    if (!CloseQuery()) {
        modalResult_ = mrNone;
        return;
    }
    TCloseAction action = DefaultCloseAction();
    DoClose(action);
    if (action == TCloseAction::caNone) {
        modalResult_ = mrNone;
        return;
    }
    // A modal form is not minimized; it goes on to be hidden, so that ShowModal() can end.
    if (action == TCloseAction::caMinimize && !modal_) {
        setWindowState(wsMinimized);
        return;
    }
    // Closing without a chosen result counts as cancelling, so the caller of ShowModal() sees
    // mrCancel and not mrNone.
    if (modal_ && modalResult_ == mrNone) {
        modalResult_ = mrCancel;
    }
    Hide();
    announce(*this, Property::Close);
    if (action == TCloseAction::caFree) {
        // The scope object still writes closing_ after this call, so the form has to be alive when
        // Release() returns.
        Release();
    }
}

void TForm::Release() {
    Application().Release(*this);
}

void TForm::DoCreate() {
    if (OnCreate) {
        OnCreate(*this);
    }
}

void TForm::DoShow() {
    if (OnShow) {
        OnShow(*this);
    }
}

void TForm::DoActivate() {
    if (OnActivate) {
        OnActivate(*this);
    }
}

void TForm::DoDeactivate() {
    if (OnDeactivate) {
        OnDeactivate(*this);
    }
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) {
        OnCloseQuery(*this, canClose);
    }
    return canClose;
}

void TForm::DoClose(TCloseAction& action) {
    if (OnClose) {
        OnClose(*this, action);
    }
}

void TForm::DoDestroy() {
    if (OnDestroy) {
        OnDestroy(*this);
    }
}

// ---- controls and tab order ----

std::vector<TControl*> TForm::controls() const {
    std::vector<TControl*> result;
    // Goes by ownership, not by parent: an owned control is listed even before it is placed.
    for (TComponent* component : Components()) {
        if (auto* control = dynamic_cast<TControl*>(component)) {
            result.push_back(control);
        }
    }
    return result;
}

TControl* TForm::findControl(std::string_view name) const {
    return dynamic_cast<TControl*>(FindComponent(name));
}

std::vector<TWinControl*> TForm::tabOrderControls() const {
    std::vector<TWinControl*> all;
    collectTabOrder(*this, all);
    std::erase_if(all, [](const TWinControl* c) { return !c->TabStop(); });
    return all;
}

TWinControl* TForm::FindNextControl(TWinControl* from, bool forward) const {
    std::vector<TWinControl*> all;
    collectTabOrder(*this, all);
    const int count = static_cast<int>(all.size());
    if (count == 0) {
        return nullptr;
    }
    const auto found = std::find(all.begin(), all.end(), from);
    // A from that is null or not in the list starts just outside it. With 3 controls, forward goes
    // from -1 to 0 and backward from 3 to 2; the modulo below wraps 3 to 0 and -1 to 2.
    const int start = found == all.end() ? (forward ? -1 : count) : static_cast<int>(found - all.begin());
    for (int step = 1; step <= count; ++step) {
        const int index = ((start + (forward ? step : -step)) % count + count) % count;
        TWinControl* candidate = all[index];
        if (candidate != from && candidate->TabStop() && candidate->canFocus()) {
            return candidate;
        }
    }
    return nullptr;
}

bool TForm::SelectNext(bool forward) {
    TWinControl* next = FindNextControl(focused_, forward);
    if (!next) {
        return false;
    }
    moveFocus(*next);
    return true;
}

// ---- focus ----

void TForm::moveFocus(TWinControl& target, bool byMouse) {
    if (target.form() != this) {
        throw std::logic_error("control " + target.Name() + " is not on form " + Name());
    }
    // An exit handler asked for the focus: it moves at once with no further exit events, and the
    // outer move notices the new focusMoves_ and gives up.
    if (exitsRunning_) {
        setFocusDirectly(target, byMouse);
        return;
    }
    if (&target == focused_) {
        return;
    }
    const unsigned moves = focusMoves_;
    if (TWinControl* from = focused_) {
        FlagScope scope(exitsRunning_);
        // Climbs until a container also holds the target, since the focus does not leave that one.
        // From an edit in one panel to an edit in another, the edit and its panel exit, but not
        // the form.
        for (TWinControl* c = from; c && c != this && !c->ContainsControl(&target); c = c->Parent()) {
            c->DoExit();
            if (focusMoves_ != moves) {
                return; // a handler put the focus somewhere; that stands
            }
        }
    }
    if (!target.canFocus()) {
        return; // the exit handlers disabled or hid it: the focus stays
    }
    enterChain(focused_, target, byMouse);
}

void TForm::setFocusDirectly(TWinControl& target, bool byMouse) {
    if (&target == focused_) {
        ++focusMoves_; // asking for the focus where it is still gives up the move under way
        return;
    }
    enterChain(focused_, target, byMouse);
}

void TForm::enterChain(TWinControl* from, TWinControl& target, bool byMouse) {
    std::vector<TWinControl*> entering{&target};
    // Collects the containers newly entered, innermost first; the loop below walks them backwards
    // so that outer ones enter first. Without a previous focus, each container below the form is
    // entered.
    for (TWinControl* p = target.Parent(); p && p != this && !(from && p->ContainsControl(from));
         p = p->Parent()) {
        entering.push_back(p);
    }
    // Set before the events, so enter handlers already see the new active control.
    focused_ = &target;
    const unsigned moves = ++focusMoves_;
    announce(target, Property::Focus);
    for (auto it = entering.rbegin(); it != entering.rend(); ++it) {
        if (*it == &target) {
            target.focusEntered(byMouse);
        }
        (*it)->DoEnter();
        if (focusMoves_ != moves) {
            return;
        }
    }
}

// Climbing from the focused control means that forgetting a container also drops a focus held
// inside it. No exit event runs, but the raised count stops a move under way.
void TForm::forgetControl(const TControl* control) {
    for (const TControl* c = focused_; c; c = c->Parent()) {
        if (c == control) {
            focused_ = nullptr;
            ++focusMoves_;
            return;
        }
    }
}

void TForm::announce(TComponent& component, Property property) {
    if (destroying_) {
        return;
    }
    const PropertyChange change{this, &component, component.Name(), property};
    if (observer_) {
        observer_(change);
    }
    Application().announce(change);
}

} // namespace dimesc::ui
