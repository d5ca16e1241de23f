#pragma once
// Dialogs and the wait window, as the screens call them. All go through the host's services.

#include <string>

#include "platform/ui/form.h"

namespace dimesc::lib {

// Shows text as an error; with abort true it then abandons the user action silently (EAbort).
void MensErro(const std::string& text, bool abort);

// The information dialog with one OK button.
void MensInfo(const std::string& text);

// The wait window over a form, with an animation kind and an optional caption.
void ActiveShowAvi(ui::TForm* form, int kind);
void ActiveShowAvi(ui::TForm* form, int kind, const std::string& caption);
void DeactiveShowAvi();
// A line of progress in the wait window that is showing (e.g. pages and lines written so far).
void ShowAviProgress(const std::string& progress);

// Shows the wait window for its lifetime, so every way out hides it again.
class WaitWindowGuard {
  public:
    WaitWindowGuard(ui::TForm* form, int kind, const std::string& caption = {});
    ~WaitWindowGuard();
    WaitWindowGuard(const WaitWindowGuard&) = delete;
    WaitWindowGuard& operator=(const WaitWindowGuard&) = delete;
    // Hides it now (idempotent).
    void hide();

  private:
    bool showing_ = true;
};

} // namespace dimesc::lib
