/*
 * Runs user gestures and tracks the live forms by raw pointer in creation, stacking, modal and
 * pending-free lists. A gesture goes through dispatch, which turns exceptions into an Outcome,
 * closes a modal form that has a result and then, once nothing is nested, destroys the released
 * forms. Ownership stays with the component base, so destroying a form means destroyOwned plus
 * removal from those lists in formDestructed. Cursor changes and form life-cycle steps are
 * announced to one optional observer.
 */
#include "platform/ui/application.h"

#include <algorithm>
#include <ctime>
#include <iostream>

namespace dimesc::ui {

namespace {

// Used until a host installs its own: messages go to standard error, nothing is picked or driven.
class StderrServices : public HostServices {
  public:
    void showError(const std::string& text) override { std::cerr << "error: " << text << '\n'; }
    void showInfo(const std::string& text) override { std::cerr << "info: " << text << '\n'; }
    void showFailure(const std::string& text) override { std::cerr << "failure: " << text << '\n'; }
    void showWait(TForm*, int, const std::string&) override {}
    void updateWait(const std::string&) override {}
    void hideWait() override {}
    std::optional<std::size_t> pickRow(const PickRequest&) override { return std::nullopt; }
    void runModal(TForm&) override {}
    void cursorChanged(TCursor) override {}
};

// Counts one running gesture; the destructor lowers the count even when an exception leaves the
// scope.
class DepthScope {
  public:
    explicit DepthScope(int& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

  private:
    int& depth_;
};

// Erasing first keeps a form in the list once: C in {A, B, C} gives {C, A, B}, and a form not yet
// listed is just inserted.
void moveToFront(std::vector<TForm*>& order, TForm* form) {
    std::erase(order, form);
    order.insert(order.begin(), form);
}

} // namespace

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done:
        return "Done";
    case Outcome::Refused:
        return "Refused";
    case Outcome::Aborted:
        return "Aborted";
    case Outcome::Failed:
        return "Failed";
    }
    return "?";
}

// ---- Clock, TScreen, CursorGuard ----

CalendarDate Clock::today() const {
    if (fixed_) {
        return *fixed_;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void TScreen::setCursor(TCursor cursor) {
    if (cursor == cursor_) {
        return;
    }
    cursor_ = cursor;
    Application().services().cursorChanged(cursor);
    Application().announce({nullptr, nullptr, "Screen", Property::Cursor});
}

TForm* TScreen::ActiveForm() const {
    return Application().ActiveForm();
}

// The current cursor is read as an argument, before the delegated constructor changes it.
CursorGuard::CursorGuard(TCursor cursor) : CursorGuard(cursor, Screen().Cursor()) {}

CursorGuard::CursorGuard(TCursor cursor, TCursor after) : after_(after) {
    Screen().setCursor(cursor);
}

CursorGuard::~CursorGuard() {
    try {
        Screen().setCursor(after_);
    } catch (...) {
        // A host that fails to change the cursor must not turn an unwinding error into a crash.
    }
}

// ---- TApplication ----

TApplication& Application() {
    static TApplication application;
    return application;
}

TScreen& Screen() {
    return Application().screen();
}

TApplication::TApplication() : TComponent(nullptr, "Application") {}

TApplication::~TApplication() {
    // Forms must go while the lists and the observer still exist; the base destructor would free
    // them only after those members are gone.
    destroyAllForms();
}

std::vector<TForm*> TApplication::MDIChildren() const {
    std::vector<TForm*> children;
    std::copy_if(forms_.begin(), forms_.end(), std::back_inserter(children),
                 [](const TForm* f) { return f->FormStyle() == fsMDIChild; });
    return children;
}

TForm* TApplication::ModalForm() const {
    return modalStack_.empty() ? nullptr : modalStack_.back();
}

bool TApplication::acceptsInput(const TForm& form) const {
    return modalStack_.empty() || modalStack_.back() == &form;
}

Outcome TApplication::dispatch(const std::function<void()>& gesture) {
    Outcome outcome = Outcome::Done;
    {
        // The scope closes before the checks below, so the outermost gesture sees depth 0 there
        // and a nested one still sees 1 or more.
        DepthScope scope(gestureDepth_);
        try {
            gesture();
        } catch (const EAbort&) {
            outcome = Outcome::Aborted;
        } catch (const std::exception& error) {
            outcome = Outcome::Failed;
            HandleException(error);
        } catch (...) {
            outcome = Outcome::Failed;
            services().showFailure("Erro inesperado.");
        }
    }
    // Like the modal loop of the familiar toolkit: a modal result set by the gesture closes the form.
    if (TForm* modal = ModalForm(); modal && modal->ModalResult() != mrNone && modal->Visible()) {
        // An error while closing is shown, but the outcome stays that of the gesture.
        try {
            modal->Close();
        } catch (const EAbort&) {
        } catch (const std::exception& error) {
            HandleException(error);
        }
    }
    // A form released by its own handler thus lives until that handler and any enclosing gesture
    // have returned.
    if (gestureDepth_ == 0 && modalStack_.empty()) {
        runDeferredFrees();
    }
    return outcome;
}

void TApplication::HandleException(const std::exception& error) {
    services().showFailure(error.what());
}

void TApplication::Release(TForm& form) {
    if (!owns(form) || std::find(pendingFrees_.begin(), pendingFrees_.end(), &form) != pendingFrees_.end()) {
        return;
    }
    pendingFrees_.push_back(&form);
}

void TApplication::ProcessMessages() {
    if (processMessagesHook_) {
        processMessagesHook_();
    }
    if (gestureDepth_ == 0 && modalStack_.empty()) {
        runDeferredFrees();
    }
}

void TApplication::destroyAllForms() {
    pendingFrees_.clear();
    // Shutting down: no form is to become active while the others go.
    zOrder_.clear();
    activeForm_ = nullptr;
    for (;;) {
        // Searched afresh from the newest form each round, since destroyForm changes the list;
        // forms owned elsewhere are skipped.
        auto it = std::find_if(forms_.rbegin(), forms_.rend(), [this](const TForm* f) { return owns(*f); });
        if (it == forms_.rend()) {
            break;
        }
        destroyForm(**it);
    }
}

HostServices& TApplication::services() {
    static StderrServices fallback;
    return services_ ? *services_ : fallback;
}

void TApplication::announce(const PropertyChange& change) {
    if (observer_) {
        observer_(change);
    }
}

void TApplication::formCreated(TForm& form) {
    // Done before DoCreate, so the creation code can already ask for the main form.
    if (!mainForm_ && form.FormStyle() != fsMDIChild) {
        mainForm_ = &form;
    }
    announce({&form, &form, form.Name(), Property::Created});
    try {
        form.DoCreate();
    } catch (...) {
        // Balances the Created announcement while the form is still alive to be named.
        announce({&form, &form, form.Name(), Property::Destroyed});
        destroyOwned(&form);
        throw;
    }
}

void TApplication::formConstructed(TForm& form) {
    forms_.push_back(&form);
}

void TApplication::formDestructed(TForm& form) {
    std::erase(forms_, &form);
    std::erase(zOrder_, &form);
    std::erase(modalStack_, &form);
    std::erase(pendingFrees_, &form);
    if (mainForm_ == &form) {
        mainForm_ = nullptr;
    }
    if (activeForm_ == &form) {
        // Assigned directly: activate would call DoDeactivate on the form being removed.
        activeForm_ = zOrder_.empty() ? nullptr : zOrder_.front();
    }
}

void TApplication::formShown(TForm& form) {
    moveToFront(zOrder_, &form);
    activate(&form);
}

void TApplication::formHidden(TForm& form) {
    // Removal comes first so the front is the next form: hiding A in {A, B} activates B, hiding
    // the last activates none.
    std::erase(zOrder_, &form);
    if (activeForm_ == &form) {
        activate(zOrder_.empty() ? nullptr : zOrder_.front());
    }
}

void TApplication::activate(TForm* form) {
    if (form == activeForm_) {
        return;
    }
    TForm* previous = activeForm_;
    // Stored before the events, so handlers that ask for the active form get the new one.
    activeForm_ = form;
    if (previous) {
        previous->DoDeactivate();
    }
    if (form) {
        form->announce(*form, Property::Active);
        form->DoActivate();
    }
}

void TApplication::beginModal(TForm& form) {
    modalStack_.push_back(&form);
}

void TApplication::endModal(TForm& form) {
    std::erase(modalStack_, &form);
}

void TApplication::runDeferredFrees() {
    // The list is tested again each round, so a form released during another's destruction is
    // freed in the same run.
    while (!pendingFrees_.empty()) {
        TForm* form = pendingFrees_.front();
        pendingFrees_.erase(pendingFrees_.begin());
        destroyForm(*form);
    }
}

void TApplication::destroyForm(TForm& form) {
    // An EAbort or standard exception here does not keep the form alive; if Hide throws, DoDestroy
    // is skipped.
    try {
        form.Hide();
        form.DoDestroy();
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
        HandleException(error);
    }
    // Announced before the delete, while the pointers in the record are still valid.
    announce({&form, &form, form.Name(), Property::Destroyed});
    destroyOwned(&form);
}

bool TApplication::owns(const TForm& form) const {
    return ownsComponent(&form);
}

} // namespace dimesc::ui
