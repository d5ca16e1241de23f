#pragma once
// The application object: forms, the gesture dispatcher, deferred frees, the screen cursor, the
// clock and the host services (dialogs, wait window, pick lists, modal runner).

#include "platform/ui/form.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dimesc::ui {

// A pick list: the host shows the rows and returns the index of the row picked, or nullopt.
struct PickRequest {
    std::string title;
    std::vector<std::string> columnTitles;
    std::vector<int> columnWidths;              // in characters
    std::vector<std::vector<std::string>> rows; // display texts, one per column
    std::string emptyText;                      // what the host shows when there are no rows
};

// What the host front end (headless CLI, tests, Qt) does for the toolkit. Dialog texts are shown
// exactly as given, trailing blanks included.
class HostServices {
  public:
    virtual ~HostServices() = default;
    virtual void showError(const std::string& text) = 0;   // error dialog
    virtual void showInfo(const std::string& text) = 0;    // information dialog, one OK button
    virtual void showFailure(const std::string& text) = 0; // the host's display of an uncaught error
    virtual void showWait(TForm* over, int kind, const std::string& caption) = 0;
    virtual void updateWait(const std::string& progress) = 0;
    virtual void hideWait() = 0;
    virtual std::optional<std::size_t> pickRow(const PickRequest& request) = 0;
    // Drives a modal form until it closes (headless: a script; Qt: a dialog loop). If the form is
    // still open when this returns, ShowModal closes it.
    virtual void runModal(TForm& form) = 0;
    virtual void cursorChanged(TCursor cursor) = 0;
    // A file a run wrote and put in place, by its full path: the front end may show where it went.
    virtual void fileWritten(const std::string& path) { (void)path; }
};

// The outcome of one gesture.
enum class Outcome {
    Done,    // ran to its end
    Refused, // the input was not taken: a key dropped by a handler, a character the control
             // refuses, a control that is disabled, invisible or behind a modal form
    Aborted, // the silent abort ended it
    Failed,  // another error ended it; it went to HostServices::showFailure
};
const char* outcomeName(Outcome outcome);

class Clock {
  public:
    CalendarDate today() const; // the fixed date, else the system's local date
    void setToday(CalendarDate date) { fixed_ = date; }
    void useSystemDate() { fixed_.reset(); }

  private:
    std::optional<CalendarDate> fixed_;
};

class TScreen {
  public:
    TCursor Cursor() const { return cursor_; }
    void setCursor(TCursor cursor); // tells the host services when it changes
    TForm* ActiveForm() const;

  private:
    TCursor cursor_ = crDefault;
};

// Sets the screen cursor for its lifetime, then restores the previous one, or sets `after` when one
// is given (a step that must end on a known cursor whatever was set before it).
class CursorGuard {
  public:
    explicit CursorGuard(TCursor cursor);
    CursorGuard(TCursor cursor, TCursor after);
    ~CursorGuard();
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;

  private:
    TCursor after_;
};

class TApplication : public TComponent {
  public:
    TApplication();
    ~TApplication() override;

    // Constructs T(this, args...) owned by the application, then runs its creation (DoCreate, i.e.
    // OnCreate). An error from the creation frees the form again and goes on to the caller.
    template <class T, class... Args> T* CreateForm(Args&&... args) {
        auto form = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* result = form.get();
        adopt(std::move(form));
        formCreated(*result);
        return result;
    }

    TForm* MainForm() const { return mainForm_; }
    void setMainForm(TForm* form) { mainForm_ = form; }         // else the first form created
    const std::vector<TForm*>& forms() const { return forms_; } // every live form, creation order
    std::vector<TForm*> MDIChildren() const;
    TForm* ActiveForm() const { return activeForm_; }
    TForm* ModalForm() const; // the innermost modal form showing, or null
    // Whether user input may reach the form (no modal form above it).
    bool acceptsInput(const TForm& form) const;

    // Runs one user gesture: EAbort ends it quietly, any other exception goes to
    // services().showFailure. When the outermost gesture ends, deferred frees run. Nests.
    Outcome dispatch(const std::function<void()>& gesture);
    bool inGesture() const { return gestureDepth_ > 0; }
    // Shows an uncaught error through the host services.
    void HandleException(const std::exception& error);

    // Frees the form once no gesture and no modal form is running any more: at the end of the
    // outermost gesture, or at the next ProcessMessages() when none runs. Only forms the
    // application owns are freed; others are left alone.
    void Release(TForm& form);
    // Lets a view repaint (calls the hook); outside any gesture it also runs deferred frees.
    void ProcessMessages();
    void setProcessMessagesHook(std::function<void()> hook) { processMessagesHook_ = std::move(hook); }
    // Frees every form the application owns (OnDestroy first), e.g. before the host unloads a module.
    void destroyAllForms();

    HostServices& services(); // the installed services, else a default that writes to stderr
    void setServices(HostServices* services) { services_ = services; } // not owned; null: default
    Clock& clock() { return clock_; }
    TScreen& screen() { return screen_; }

    // Sees every announcement of every form, and the application-level ones.
    void setObserver(PropertyObserver observer) { observer_ = std::move(observer); }
    void announce(const PropertyChange& change);

  private:
    friend class TForm;
    void formCreated(TForm& form);
    void formConstructed(TForm& form);
    void formDestructed(TForm& form);
    void formShown(TForm& form);
    void formHidden(TForm& form);
    void activate(TForm* form);
    void beginModal(TForm& form);
    void endModal(TForm& form);
    void runDeferredFrees();
    void destroyForm(TForm& form);
    bool owns(const TForm& form) const;

    std::vector<TForm*> forms_;
    std::vector<TForm*> zOrder_; // visible forms, front first
    std::vector<TForm*> modalStack_;
    std::vector<TForm*> pendingFrees_;
    TForm* mainForm_ = nullptr;
    TForm* activeForm_ = nullptr;
    int gestureDepth_ = 0;
    HostServices* services_ = nullptr;
    Clock clock_;
    TScreen screen_;
    PropertyObserver observer_;
    std::function<void()> processMessagesHook_;
};

// The one application object of the process (inside the platform library, shared by host and module).
TApplication& Application();
TScreen& Screen();

} // namespace dimesc::ui
