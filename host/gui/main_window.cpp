/*
 * The host's main window: an MDI area with the menus and the toolbar that open the module and the
 * batch window. A form the toolkit shows arrives through the registry's onFormShown hook and gets
 * an MDI child or a dialog of its own. Activation runs both ways: a subwindow the user picks
 * brings its form to the front, and after the module is opened the active form's window is raised.
 * setServices has to be called before the batch window can open.
 */
#include "host/gui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolBar>

#include "host/gui/appearance.h"
#include "host/gui/batch_window.h"
#include "host/gui/form_windows.h"
#include "host/gui/qt_services.h"
#include "host/gui/view_registry.h"
#include "platform/ui/gestures.h"

namespace dimesc::gui {

namespace {

constexpr const char* ProductTitle = "DIME - SC";
constexpr const char* BatchTitle = "DIME - SC em lote";

} // namespace

MainWindow::MainWindow(ui::TForm& hostForm, OpenModule entry, ViewRegistry& views)
    : openModule_(std::move(entry)), views_(views), area_(new QMdiArea(this)),
      moduleAction_(new QAction(glyphIcon("export"), ProductTitle, this)),
      batchAction_(new QAction(BatchTitle, this)) {
    (void)hostForm;
    setObjectName("mainWindow");
    setWindowTitle(ProductTitle);
    area_->setObjectName("mdiArea");
    setCentralWidget(area_);
    addMenus();
    connect(area_, &QMdiArea::subWindowActivated, this, &MainWindow::subWindowActivated);
    // The hook holds a pointer to this window, so the destructor has to clear it: the registry
    // outlives the window.
    views_.onFormShown = [this](ui::TForm& form) { formShown(form); };
    resize(800, 600);
}

MainWindow::~MainWindow() {
    // The area's children go after this part of the window: they must not call back into it.
    disconnect(area_, nullptr, this, nullptr);
    views_.onFormShown = nullptr;
}

void MainWindow::addMenus() {
    moduleAction_->setObjectName("moduleAction");
    moduleAction_->setToolTip(ProductTitle);
    // One action serves both the Fiscal menu and the toolbar, so a change to its text, icon or
    // enabled state shows in both.
    connect(moduleAction_, &QAction::triggered, this, [this] { openModule(); });
    batchAction_->setObjectName("batchAction");
    connect(batchAction_, &QAction::triggered, this, [this] { openBatch(); });
    QMenu* fiscal = menuBar()->addMenu("&Fiscal");
    fiscal->addAction(moduleAction_);
    fiscal->addAction(batchAction_);
    QMenu* help = menuBar()->addMenu("&Ajuda");
    help->setObjectName("helpMenu");
    QAction* about = help->addAction("&Sobre", this, [this] { showAbout(); });
    about->setObjectName("aboutAction");
    QAction* quit = help->addAction("Sai&r", this, [this] { close(); });
    quit->setObjectName("quitAction");
    QToolBar* tools = addToolBar("Fiscal");
    tools->setObjectName("moduleToolBar");
    tools->setMovable(false);
    tools->addAction(moduleAction_);
}

// Given after construction. The services are kept as a plain pointer, not owned, and have to
// outlive their use here.
void MainWindow::setServices(QtServices* services, std::optional<ui::CalendarDate> today) {
    services_ = services;
    today_ = today;
}

// Keeps to one batch window: an open one is activated and returned. Null means the services have
// not been set yet.
BatchWindow* MainWindow::openBatch() {
    for (QMdiSubWindow* window : area_->subWindowList()) {
        if (auto* batch = qobject_cast<BatchWindow*>(window->widget())) {
            area_->setActiveSubWindow(window);
            return batch;
        }
    }
    if (services_ == nullptr) {
        return nullptr;
    }
    // The batch gets this window's openModule rather than the bare entry, so a form opened for a
    // row is also brought to the front.
    auto* batch = new BatchWindow([this] { return openModule(); }, *services_, today_);
    QMdiSubWindow* window = area_->addSubWindow(batch);
    window->setObjectName("batchSubWindow");
    // Closing frees the batch window, so the next openBatch finds none in the list and builds a
    // fresh one.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(760, 620);
    window->show();
    return batch;
}

void MainWindow::showAbout() {
    QMessageBox box(
        QMessageBox::Information, "Sobre",
        QString("%1\nVersão %2\n\nDeclaração do ICMS de Santa Catarina.").arg(ProductTitle, DIMESC_VERSION),
        QMessageBox::Ok, this);
    box.setObjectName("aboutMessage");
    if (services_ != nullptr) {
        services_->runDialog(box);
    } else {
        box.exec();
    }
}

// Null when the form has no MDI child, as for a form shown in a dialog; the batch window's
// subwindow fails the cast and is passed over.
MdiChild* MainWindow::childOf(const ui::TForm& form) const {
    for (QMdiSubWindow* window : area_->subWindowList()) {
        auto* child = qobject_cast<MdiChild*>(window);
        if (child != nullptr && child->view().form() == &form) {
            return child;
        }
    }
    return nullptr;
}

// The outcome is handed back unchanged; raising the window afterwards also covers a form that was
// already open behind another.
ui::Outcome MainWindow::openModule() {
    const ui::Outcome outcome = openModule_();
    bringActiveFormToFront();
    return outcome;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Two passes: first each subwindow is asked to close, then the list is read anew. A form that
    // refused is still visible, and a single one keeps the main window open, though others may
    // have closed by then. A hidden form does not hold it back.
    for (QMdiSubWindow* window : area_->subWindowList()) {
        window->close(); // the form's close: it may refuse
    }
    for (QMdiSubWindow* window : area_->subWindowList()) {
        auto* child = qobject_cast<MdiChild*>(window);
        if (child != nullptr && child->view().form() != nullptr && child->view().form()->Visible()) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

// Picks the window by the form's style: MDI children go into the area, which takes ownership, and
// other styles become modeless dialogs. A dialog is not kept track of here; UntilFormGone makes it
// free itself.
void MainWindow::formShown(ui::TForm& form) {
    if (form.FormStyle() == ui::fsMDIForm) {
        return; // the host's own main form: this window
    }
    if (form.FormStyle() == ui::fsMDIChild) {
        auto* child = new MdiChild(form, views_);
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
    // Stops the echo: when a gesture or the form itself caused the activation, sending
    // BringToFront again would go round in circles. Subwindows without a form, such as the batch
    // window, or no window at all, also end here.
    if (form == nullptr || ui::Application().inGesture() || ui::Application().ActiveForm() == form) {
        return;
    }
    child->view().runGesture([form] { return ui::Application().dispatch([form] { form->BringToFront(); }); });
}

void MainWindow::bringActiveFormToFront() {
    ui::TForm* active = ui::Application().ActiveForm();
    MdiChild* child = active != nullptr ? childOf(*active) : nullptr;
    // Nothing to raise when the active form is in a dialog, or when its child window is hidden.
    if (child == nullptr || !child->isVisible()) {
        return;
    }
    area_->setActiveSubWindow(child);
    child->raise();
    child->view().syncFocus();
}

} // namespace dimesc::gui
