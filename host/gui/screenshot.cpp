/*
 * Drives the export screen with the gestures a user would make, grabs a widget into a pixmap and
 * writes it as PNG. saveScreenshot takes one of two paths: the batch window is opened and pictured
 * without the export screen, while the other pictures first open the module and fill its fields.
 * Dialogs are caught through the dialogOpened signal, because the click that opens one returns
 * only after it has closed. A null pixmap or a missing window ends in a failure status.
 */
#include "host/gui/screenshot.h"

#include <QCoreApplication>
#include <QMdiArea>
#include <QPixmap>

#include <filesystem>
#include <iostream>

#include "host/core/host_errors.h"
#include "host/core/host_session.h"
#include "host/gui/appearance.h"
#include "host/gui/batch_window.h"
#include "host/gui/form_windows.h"
#include "host/gui/main_window.h"
#include "host/gui/pick_dialog.h"
#include "host/gui/qt_services.h"
#include "platform/ui/gestures.h"

namespace dimesc::gui {

namespace {

constexpr const char* ExportScreenName = "frmDimeSC";

// A missing form, a missing control or a disabled button is passed over silently; the caller
// notices only by what did not happen, such as a picture that stays null.
void clickIfEnabled(FormView& view, const char* name) {
    ui::TControl* control = view.form() != nullptr ? view.form()->findControl(name) : nullptr;
    if (control != nullptr && control->effectivelyEnabled()) {
        view.runGesture([control] { return ui::gesture::click(*control); });
    }
}

// Leaving the field runs its check, which for the tax decides which registration is asked for.
void passThrough(FormView& view, const char* name) {
    ui::TForm* form = view.form();
    // Only a windowed control can take the focus, hence the cast; a control of another kind is
    // skipped like a missing one.
    auto* field = form != nullptr ? dynamic_cast<ui::TWinControl*>(form->findControl(name)) : nullptr;
    if (field != nullptr && field->canFocus()) {
        view.runGesture([field] { return ui::gesture::focus(*field); });
        view.runGesture([form] { return ui::gesture::tab(*form); });
    }
}

// The order matters: the tax is picked and its field left before company and registration, because
// that check settles which registration is asked for.
void fillFromPickLists(FormView& view) {
    clickIfEnabled(view, "btpImposto");
    passThrough(view, "medCdImposto");
    clickIfEnabled(view, "btpEmpresa");
    clickIfEnabled(view, "btpInscricao");
}

// A dialog opened by the button is pictured while it runs, then closed unanswered: the parameters
// screen (modal) unsaved, a pick list without a pick.
template <class Dialog>
QPixmap pictureOfDialog(FormView& exportView, QtServices& services, const char* button) {
    QPixmap picture;
    // The slot writes to a local by reference, so the connection must be cut before this function
    // returns. A dialog of another type, such as a message box, is left alone.
    const QMetaObject::Connection connection =
        QObject::connect(&services, &QtServices::dialogOpened, [&picture](QDialog* dialog) {
            auto* shown = qobject_cast<Dialog*>(dialog);
            if (shown == nullptr) {
                return;
            }
            QCoreApplication::processEvents();
            picture = shown->grab();
            shown->reject();
        });
    // Blocks in the dialog's event loop until the slot rejects it; if the button is disabled,
    // nothing opens and the picture stays null.
    clickIfEnabled(exportView, button);
    QObject::disconnect(connection);
    return picture;
}

QPixmap pictureOf(ScreenshotOf screen, MainWindow& window, FormView& exportView, QtServices& services) {
    switch (screen) {
    case ScreenshotOf::ExportScreen:
    case ScreenshotOf::BatchWindow:
        return window.grab();
    case ScreenshotOf::ParamsScreen:
        return pictureOfDialog<FormDialog>(exportView, services, "sbtParam");
    case ScreenshotOf::PickList:
        return pictureOfDialog<PickDialog>(exportView, services, "BtnLivroMag");
    }
    return {};
}

int failed(const std::string& reason) {
    std::cerr << "failure: " << reason << std::endl;
    return host::exit_status::Failure;
}

int savePicture(const QPixmap& picture, const std::string& file) {
    if (!picture.save(qtText(file), "PNG")) {
        return failed("Não foi possível gravar a imagem em '" + file + "'.");
    }
    std::cout << std::filesystem::absolute(file).string() << std::endl;
    return host::exit_status::Success;
}

// The batch window with its title, filling the main window, made larger for the list and the results.
int saveBatchPicture(MainWindow& window, const std::string& file) {
    window.resize(900, 720);
    BatchWindow* batch = window.openBatch();
    if (batch == nullptr) {
        return failed("A janela DIME - SC em lote não abriu.");
    }
    // The parent is the MDI subwindow that carries the title, so the geometry goes to it and not
    // to the batch widget. The viewport is measured after the resize above.
    batch->parentWidget()->setGeometry(window.mdiArea().viewport()->rect());
    QCoreApplication::processEvents();
    return savePicture(window.grab(), file);
}

} // namespace

int saveScreenshot(MainWindow& window, QtServices& services, ScreenshotOf screen, const std::string& file) {
    // No one reads the dialogs: they close by themselves, and their texts go where the headless
    // front end writes them.
    services.setUnattended(true);
    QObject::connect(&services, &QtServices::messageShown, [](const QString& kind, const QString& text) {
        std::cerr << utf8Text(kind) << ": " << utf8Text(text) << std::endl;
    });
    if (screen == ScreenshotOf::BatchWindow) {
        return saveBatchPicture(window, file);
    }
    window.openModule();
    // Whether the screen opened is judged by the form and its MDI child being there, not by the
    // outcome of openModule.
    ui::TForm* exportForm = host::findForm(ExportScreenName);
    MdiChild* child = exportForm != nullptr ? window.childOf(*exportForm) : nullptr;
    if (child == nullptr) {
        return failed("A tela de exportação não abriu.");
    }
    fillFromPickLists(child->view());
    QCoreApplication::processEvents();
    const QPixmap picture = pictureOf(screen, window, child->view(), services);
    if (picture.isNull()) {
        return failed(screen == ScreenshotOf::PickList ? "A lista de livros não abriu."
                                                       : "A tela de parâmetros não abriu.");
    }
    return savePicture(picture, file);
}

} // namespace dimesc::gui
