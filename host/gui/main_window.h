#pragma once
// The host's main window: an MDI frame with the module's menu entry ("Fiscal" → "DIME - SC") and a
// toolbar button for it. Each screen the module shows becomes an MDI child (a modeless form that is
// no MDI child gets a window of its own); closing the main window closes them as the user would.

#include <QMainWindow>

#include <functional>

#include "platform/ui/application.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;

namespace dimesc::gui {

class MdiChild;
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
    MdiChild* childOf(const ui::TForm& form) const;

    // The menu entry: opens the module's screen, or brings it back to the front.
    ui::Outcome openModule();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void formShown(ui::TForm& form);
    void subWindowActivated(QMdiSubWindow* window);
    void bringActiveFormToFront();

    OpenModule openModule_;
    ViewRegistry& views_;
    QMdiArea* area_;
    QAction* moduleAction_;
};

} // namespace dimesc::gui
