/*
 * Gives the forms their windows and passes activation and closing between Qt and the forms. The
 * view registry reports a shown form through onFormShown, and its style decides between an MDI
 * child, a dialog or nothing. When the user activates a child, its form is brought to the front;
 * after the module's entry has run, the form that is active pulls its child forward in turn.
 */
#include "host/gui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMenuBar>
#include <QToolBar>

#include "host/gui/appearance.h"
#include "host/gui/form_windows.h"
#include "host/gui/view_registry.h"
#include "platform/ui/gestures.h"

namespace dimesc::gui {

MainWindow::MainWindow(ui::TForm& hostForm, OpenModule entry, ViewRegistry& views)
    : openModule_(std::move(entry)), views_(views), area_(new QMdiArea(this)),
      moduleAction_(new QAction(glyphIcon("export"), "DIME - SC", this)) {
    setObjectName("mainWindow");
    setWindowTitle(qtText(hostForm.Caption()));
    area_->setObjectName("mdiArea");
    setCentralWidget(area_);
    moduleAction_->setObjectName("moduleAction");
    moduleAction_->setToolTip("DIME - SC");
    connect(moduleAction_, &QAction::triggered, this, [this] { openModule(); });
    menuBar()->addMenu("&Fiscal")->addAction(moduleAction_);
    QToolBar* tools = addToolBar("Fiscal");
    tools->setObjectName("moduleToolBar");
    tools->setMovable(false);
    tools->addAction(moduleAction_);
    connect(area_, &QMdiArea::subWindowActivated, this, &MainWindow::subWindowActivated);
    // The registry is held by reference and has to outlive this window, whose destructor clears
    // the callback.
    views_.onFormShown = [this](ui::TForm& form) { formShown(form); };
    resize(800, 600);
}

MainWindow::~MainWindow() {
    // The area's children go after this part of the window: they must not call back into it.
    disconnect(area_, nullptr, this, nullptr);
    views_.onFormShown = nullptr;
}

MdiChild* MainWindow::childOf(const ui::TForm& form) const {
    for (QMdiSubWindow* window : area_->subWindowList()) {
        auto* child = qobject_cast<MdiChild*>(window);
        // The view's form can be null, which simply matches nothing here.
        if (child != nullptr && child->view().form() == &form) {
            return child;
        }
    }
    return nullptr;
}

ui::Outcome MainWindow::openModule() {
    const ui::Outcome outcome = openModule_();
    bringActiveFormToFront();
    return outcome;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // subWindowList returns a copy, so children may go away while the loop runs.
    for (QMdiSubWindow* window : area_->subWindowList()) {
        window->close(); // the form's close: it may refuse
    }
    // The list is fetched afresh after the closing. One form still visible keeps the main window
    // open; a form that is merely hidden does not.
    for (QMdiSubWindow* window : area_->subWindowList()) {
        auto* child = qobject_cast<MdiChild*>(window);
        if (child != nullptr && child->view().form() != nullptr && child->view().form()->Visible()) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::formShown(ui::TForm& form) {
    if (form.FormStyle() == ui::fsMDIForm) {
        return; // the host's own main form: this window
    }
    if (form.FormStyle() == ui::fsMDIChild) {
        auto* child = new MdiChild(form, views_);
        // The area takes ownership of the child.
        area_->addSubWindow(child);
        child->adjustSize();
        child->show();
        return;
    }
    auto* window = new FormDialog(form, views_, this, FormDialog::Lifetime::UntilFormGone);
    window->show();
}

// The user brought another screen to the front.
void MainWindow::subWindowActivated(QMdiSubWindow* window) {
    auto* child = qobject_cast<MdiChild*>(window);
    ui::TForm* form = child != nullptr ? child->view().form() : nullptr;
    // An activation during a gesture comes from the running code, not the user, and must not start
    // another gesture. A form that is already active needs nothing.
    if (form == nullptr || ui::Application().inGesture() || ui::Application().ActiveForm() == form) {
        return;
    }
    child->view().runGesture([form] { return ui::Application().dispatch([form] { form->BringToFront(); }); });
}

void MainWindow::bringActiveFormToFront() {
    ui::TForm* active = ui::Application().ActiveForm();
    MdiChild* child = active != nullptr ? childOf(*active) : nullptr;
    // The active form may have no MDI child, as with a dialog, or a hidden one; neither is pulled
    // forward.
    if (child == nullptr || !child->isVisible()) {
        return;
    }
    area_->setActiveSubWindow(child);
    child->raise();
    child->view().syncFocus();
}

} // namespace dimesc::gui
