/*
 * Shows and hides dialogs by calling the host's services, and runs pending messages after the wait
 * window is shown or updated, so it can repaint while the caller's work keeps the thread busy.
 */
#include "platform/library/dialogs.h"

#include "platform/ui/application.h"

namespace dimesc::lib {

void MensErro(const std::string& text, bool abort) {
    ui::Application().services().showError(text);
    if (abort) {
        ui::Abort();
    }
}

void MensInfo(const std::string& text) {
    ui::Application().services().showInfo(text);
}

void ActiveShowAvi(ui::TForm* form, int kind) {
    ActiveShowAvi(form, kind, {});
}

void ActiveShowAvi(ui::TForm* form, int kind, const std::string& caption) {
    ui::Application().services().showWait(form, kind, caption);
    ui::Application().ProcessMessages();
}

void DeactiveShowAvi() {
    ui::Application().services().hideWait();
}

void ShowAviProgress(const std::string& progress) {
    ui::Application().services().updateWait(progress);
    ui::Application().ProcessMessages();
}

WaitWindowGuard::WaitWindowGuard(ui::TForm* form, int kind, const std::string& caption) {
    try {
        ActiveShowAvi(form, kind, caption);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the window, which may already be
        // showing when ProcessMessages throws, is hidden here.
        DeactiveShowAvi();
        throw;
    }
}

WaitWindowGuard::~WaitWindowGuard() {
    hide();
}

void WaitWindowGuard::hide() {
    if (showing_) {
        showing_ = false;
        DeactiveShowAvi();
    }
}

} // namespace dimesc::lib
