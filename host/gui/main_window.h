#pragma once
// The host's main window, titled as the product: an MDI frame with the module's menu entry ("Fiscal" →
// "DIME - SC") and a toolbar button for it, the batch window ("Fiscal" → "DIME - SC em lote"), and
// "Ajuda" with "Sobre" (the version) and "Sair". Each screen the module shows becomes an MDI child (a
// modeless form that is no MDI child gets a window of its own); closing the main window closes them as the
// user would.

#include <QMainWindow>

#include <functional>
#include <optional>

#include "platform/ui/application.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;

namespace dimesc::gui {

class BatchWindow;
class MdiChild;
class QtServices;
class ViewRegistry;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // entry calls the module's entry as one gesture (the host session's openModule).
    using OpenModule = std::function<ui::Outcome()>;
    MainWindow(ui::TForm& hostForm, OpenModule entry, ViewRegistry& views);
    ~MainWindow() override;

    QMdiArea& mdiArea() const { return *area_; }
    QAction& moduleAction() const { return *moduleAction_; }
    QAction& batchAction() const { return *batchAction_; }
    MdiChild* childOf(const ui::TForm& form) const;

    // The menu entry: opens the module's screen, or brings it back to the front.
    ui::Outcome openModule();
    // The dialogs of the window and of the batch window's exports, and the date those exports take as
    // today (none: the system's).
    void setServices(QtServices* services, std::optional<ui::CalendarDate> today);
    // The batch window, opened or brought to the front; null before setServices.
    BatchWindow* openBatch();
    void showAbout();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void formShown(ui::TForm& form);
    void subWindowActivated(QMdiSubWindow* window);
    void bringActiveFormToFront();
    void addMenus();

    OpenModule openModule_;
    ViewRegistry& views_;
    QMdiArea* area_;
    QAction* moduleAction_;
    QAction* batchAction_;
    QtServices* services_ = nullptr;
    std::optional<ui::CalendarDate> today_;
};

} // namespace dimesc::gui
