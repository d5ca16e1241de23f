/*
 * Turns the module's requests for messages, pick lists, modal forms, a wait display and a busy
 * cursor into Qt windows. Messages, pick lists, modal forms and the password question each build a
 * dialog on the stack and pass it to runDialog, which blocks in exec() until the dialog closes and
 * announces it once its event loop turns. dialogParent chooses the window a dialog belongs to,
 * windowOf the one the wait window covers. The process-messages hook belongs to the application
 * and the destructor clears it, so a second instance would lose its hook when the first one goes.
 */
#include "host/gui/qt_services.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include <stdexcept>

#include "host/gui/appearance.h"
#include "host/gui/form_view.h"
#include "host/gui/form_windows.h"
#include "host/gui/login_dialog.h"
#include "host/gui/pick_dialog.h"
#include "host/gui/view_registry.h"

namespace dimesc::gui {

namespace {

struct MessageLook {
    QMessageBox::Icon icon;
    const char* title;
};

// A kind that is neither "info" nor "error" gets the critical icon and the title "Falha", so a new
// kind needs its own case here.
MessageLook messageLook(const QString& kind) {
    if (kind == "info") {
        return {QMessageBox::Information, "Informação"};
    }
    return {QMessageBox::Critical, kind == "error" ? "Erro" : "Falha"};
}

// What no one at the keyboard would do: close a message, pick the first row.
void answerUnattended(QDialog& dialog) {
    if (auto* pick = qobject_cast<PickDialog*>(&dialog)) {
        pick->pickCurrent();
        // Still visible means that no row was taken. With no one to close the dialog, exec() would
        // not return, so it ends without a pick.
        if (pick->isVisible()) {
            pick->reject();
        }
    } else if (qobject_cast<QMessageBox*>(&dialog) != nullptr) {
        dialog.accept();
    } else if (qobject_cast<LoginDialog*>(&dialog) != nullptr) {
        // There is no password to type, so the rejection makes askPassword raise its error. Other
        // dialogs, such as a modal form's, match none of these casts and stay open for a
        // dialogOpened listener to close.
        dialog.reject();
    }
}

} // namespace

QtServices::QtServices(ViewRegistry& views) : views_(views) {
    // The module waits for the server on the one thread: let the windows repaint meanwhile, but keep
    // the user's input for after the wait.
    ui::Application().setProcessMessagesHook(
        [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
}

QtServices::~QtServices() {
    ui::Application().setProcessMessagesHook(nullptr);
    // The override cursor belongs to the whole application and would stay busy after this object
    // is gone.
    if (busyCursor_) {
        QGuiApplication::restoreOverrideCursor();
    }
}

void QtServices::showError(const std::string& text) {
    showMessage("error", text);
}

void QtServices::showInfo(const std::string& text) {
    showMessage("info", text);
}

void QtServices::showFailure(const std::string& text) {
    showMessage("failure", text);
}

void QtServices::showMessage(const QString& kind, const std::string& text) {
    const MessageLook look = messageLook(kind);
    QMessageBox box(look.icon, look.title, qtText(text), QMessageBox::Ok, dialogParent());
    box.setObjectName(kind + "Message");
    box.setTextFormat(Qt::PlainText);
    // Emitted before the dialog blocks, so a listener has the text even while the box is still
    // open.
    emit messageShown(kind, box.text());
    runDialog(box);
}

void QtServices::showWait(ui::TForm* over, int, const std::string& caption) {
    wait_.showOver(windowOf(over), qtText(caption));
    // Reports the caption as the window shows it, so an empty one arrives here as the window's
    // default text.
    emit waitShown(wait_.caption());
}

void QtServices::updateWait(const std::string& progress) {
    wait_.setProgress(qtText(progress));
    emit progressShown(wait_.progress());
}

void QtServices::hideWait() {
    wait_.finish();
    emit waitHidden();
}

std::optional<std::size_t> QtServices::pickRow(const ui::PickRequest& request) {
    PickDialog dialog(request, dialogParent());
    runDialog(dialog);
    return dialog.pickedRow();
}

void QtServices::runModal(ui::TForm& form) {
    FormDialog dialog(form, views_, dialogParent(), FormDialog::Lifetime::Caller);
    // exec() would show the dialog whatever the form's state, so a form that is not visible by now
    // must skip it.
    if (form.Visible()) {
        runDialog(dialog);
    }
}

void QtServices::cursorChanged(ui::TCursor cursor) {
    const bool busy = cursor == ui::crHourGlass;
    // Qt stacks override cursors, so sets and restores must pair up. Two crHourGlass in a row
    // followed by another cursor set one override, do nothing, then restore it; without this test
    // the second set would leave the cursor busy.
    if (busy == busyCursor_) {
        return;
    }
    busyCursor_ = busy;
    if (busy) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

void QtServices::runDialog(QDialog& dialog) {
    // The timer is queued before exec() and fires once an event loop runs, which is how code gets
    // to act on a dialog while this method is blocked. Having the dialog as its context cancels
    // the timer if the dialog goes first.
    QTimer::singleShot(0, &dialog, [this, &dialog] {
        emit dialogOpened(&dialog);
        // A dialogOpened listener may already have closed the dialog, and then no answer is due.
        if (unattended_ && dialog.isVisible()) {
            answerUnattended(dialog);
        }
    });
    // The parent can be destroyed while the dialog's loop runs; QPointer then turns null instead
    // of dangling.
    const QPointer<QWidget> behind = dialog.parentWidget();
    dialog.exec();
    // The keyboard goes back to the window the dialog covered, also where no window manager says so.
    if (behind && behind->isVisible()) {
        behind->activateWindow();
    }
}

std::string QtServices::askPassword(const std::string& user) {
    LoginDialog dialog(qtText(user), dialogParent());
    runDialog(dialog);
    // An accepted but empty password is treated like a cancelled dialog.
    if (dialog.result() != QDialog::Accepted || dialog.password().isEmpty()) {
        throw std::runtime_error("A senha do usuário '" + user +
                                 "' não foi informada; a conexão com o servidor de aplicação foi cancelada.");
    }
    return dialog.password().toStdString();
}

QWidget* QtServices::dialogParent() const {
    QWidget* modal = QApplication::activeModalWidget();
    // The wait window is application-modal too and can be the one reported here, so it is passed
    // over in favour of the main window.
    if (modal != nullptr && modal != &wait_) {
        return modal;
    }
    return mainWindow_ ? mainWindow_.data() : QApplication::activeWindow();
}

QWidget* QtServices::windowOf(ui::TForm* form) const {
    if (form != nullptr) {
        // A null form, or one that no view shows, falls back to the main window, which may itself
        // be null; the wait window then keeps its own position.
        if (const FormView* view = views_.viewOf(*form)) {
            return view->window();
        }
    }
    return mainWindow_.data();
}

void QtServices::fileWritten(const std::string& path) {
    if (auto* window = qobject_cast<QMainWindow*>(mainWindow_.data())) {
        window->statusBar()->showMessage(QString::fromStdString("Arquivo gravado: " + path));
    }
}

} // namespace dimesc::gui
