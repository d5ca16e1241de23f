#pragma once
// The host services as real windows: error, information and failure dialogs with the system's texts,
// the pick list, the parameters screen (any modal form) as a modal dialog running the same view, the
// wait window that keeps painting while the module waits, and the busy cursor.
//
// Every dialog runs its own event loop; once it runs, dialogOpened tells who wants to know (a test,
// the screenshot maker). Unattended, message boxes close by themselves and pick lists pick their
// first row, so that the program can run through a screen with no one at the keyboard.

#include <QObject>
#include <QPointer>

#include "host/gui/wait_window.h"
#include "platform/ui/application.h"

class QDialog;
class QWidget;

namespace dimesc::gui {

class ViewRegistry;

class QtServices : public QObject, public ui::HostServices {
    Q_OBJECT

  public:
    explicit QtServices(ViewRegistry& views);
    ~QtServices() override;

    // The window dialogs belong to when no other window is in front.
    void setMainWindow(QWidget* window) { mainWindow_ = window; }
    void setUnattended(bool unattended) { unattended_ = unattended; }
    WaitWindow& waitWindow() { return wait_; }

    void showError(const std::string& text) override;
    void showInfo(const std::string& text) override;
    void showFailure(const std::string& text) override;
    void showWait(ui::TForm* over, int kind, const std::string& caption) override;
    void updateWait(const std::string& progress) override;
    void hideWait() override;
    std::optional<std::size_t> pickRow(const ui::PickRequest& request) override;
    void runModal(ui::TForm& form) override;
    void cursorChanged(ui::TCursor cursor) override;
    // The main window's status bar names the file, after the success dialog.
    void fileWritten(const std::string& path) override;
    // The login dialog: the password typed for `user`; raises an error when the dialog is cancelled.
    std::string askPassword(const std::string& user);
    // Runs a dialog of the front end's own, announced by dialogOpened as every other one.
    void runDialog(QDialog& dialog);

  signals:
    // A dialog's event loop is running: a message box, a pick list or a modal form's dialog.
    void dialogOpened(QDialog* dialog);
    // kind: "error", "info" or "failure".
    void messageShown(const QString& kind, const QString& text);
    void waitShown(const QString& caption);
    void progressShown(const QString& progress);
    void waitHidden();

  private:
    void showMessage(const QString& kind, const std::string& text);
    QWidget* dialogParent() const;
    QWidget* windowOf(ui::TForm* form) const;

    ViewRegistry& views_;
    QPointer<QWidget> mainWindow_;
    WaitWindow wait_;
    bool unattended_ = false;
    bool busyCursor_ = false;
};

} // namespace dimesc::gui
