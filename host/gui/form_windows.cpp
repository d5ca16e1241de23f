/*
 * Puts a Qt window around a form's view and keeps the two in step. Changes of the form arrive
 * through the view's formChanged signal and are turned into showing, hiding, raising or retitling
 * the window. In the other direction, closing the window or changing its state becomes a gesture
 * run through the view, so the form decides and its answer comes back as another property change.
 * When the form is gone the view says so, and the window hides or ends and, where it owns itself,
 * frees itself later.
 */
#include "host/gui/form_windows.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMdiArea>
#include <QVBoxLayout>

#include "host/gui/appearance.h"
#include "platform/ui/gestures.h"

namespace dimesc::gui {

namespace {

// Minimized is tested first because Qt can hold both flags at once: a maximized window sent to an
// icon has Minimized and Maximized set, and counts as wsMinimized here.
ui::TWindowState toolkitState(Qt::WindowStates state) {
    if (state.testFlag(Qt::WindowMinimized)) {
        return ui::wsMinimized;
    }
    return state.testFlag(Qt::WindowMaximized) ? ui::wsMaximized : ui::wsNormal;
}

// The user's close button: the form decides whether it closes.
void closeByUser(FormView& view) {
    if (ui::TForm* form = view.form()) {
        view.runGesture([form] { return ui::gesture::closeForm(*form); });
    }
}

bool formShowing(const FormView& view) {
    return view.form() != nullptr && view.form()->Visible();
}

} // namespace

// ---- MdiChild ----

MdiChild::MdiChild(ui::TForm& form, ViewRegistry& views) : view_(new FormView(form, views)) {
    setObjectName(qtText(form.Name()) + "Window");
    // A close leaves the object alive, since the form may be shown again in this same window; the
    // formGone handler below is what frees it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWidget(view_);
    // The form keeps its own size: maximized, it stays at the top left under the toolbar, as the
    // familiar toolkit leaves it, instead of floating in the middle of the area.
    layout()->setAlignment(view_, Qt::AlignLeft | Qt::AlignTop);
    setWindowTitle(qtText(form.Caption()));
    view_->takeKeysOf(*this);
    connect(view_, &FormView::formChanged, this, &MdiChild::formChanged);
    connect(view_, &FormView::formGone, this, [this] {
        hide();
        // Deferred, because the signal being handled comes from the view, a child of this window:
        // deleting at once would destroy the sender in the middle of its own signal.
        deleteLater();
    });
    connect(this, &QMdiSubWindow::windowStateChanged, this, &MdiChild::stateChangedByUser);
}

MdiChild::~MdiChild() {
    // The base class is torn down after this part; a state change signalled then must not reach
    // stateChangedByUser on a half-destroyed object.
    disconnect(this, &QMdiSubWindow::windowStateChanged, this, nullptr);
}

// With a visible form the event is refused and the form asked instead; if it agrees, its Visible
// change comes back to formChanged, which hides the window. With the form hidden or gone Qt may
// close as usual.
void MdiChild::closeEvent(QCloseEvent* event) {
    if (!formShowing(*view_)) {
        QMdiSubWindow::closeEvent(event);
        return;
    }
    event->ignore(); // the window goes when the form hides
    closeByUser(*view_);
}

void MdiChild::formChanged(ui::Property property) {
    const ui::TForm* form = view_->form();
    if (property == ui::Property::Caption) {
        setWindowTitle(qtText(form->Caption()));
    } else if (property == ui::Property::Visible) {
        if (form->Visible()) {
            // The window is shown first: showFormState and bringToFront both return at once while
            // it is hidden.
            show();
            showFormState();
            bringToFront();
        } else {
            hide();
        }
    } else if (property == ui::Property::WindowState) {
        showFormState();
    } else if (property == ui::Property::Active) {
        bringToFront();
    } else if (property == ui::Property::Geometry) {
        adjustSize();
    }
}

void MdiChild::bringToFront() {
    if (!isVisible()) {
        return;
    }
    if (QMdiArea* area = mdiArea()) {
        area->setActiveSubWindow(this);
    }
    raise();
    // Last, because activating the subwindow can move the Qt focus, which has to end on the form's
    // focused control.
    view_->syncFocus();
}

void MdiChild::showFormState() {
    // showNormal and its siblings would make a hidden window visible, so the state waits until the
    // form is shown.
    if (!isVisible()) {
        return;
    }
    // The calls below signal windowStateChanged themselves; the flag keeps stateChangedByUser from
    // taking that echo for the user's doing.
    showingFormState_ = true;
    switch (view_->form()->WindowState()) {
    case ui::wsNormal:
        showNormal();
        break;
    case ui::wsMinimized:
        showMinimized();
        break;
    case ui::wsMaximized:
        showMaximized();
        break;
    }
    showingFormState_ = false;
}

// The window's own buttons minimize, maximize and restore it: the form's state is what the window
// shows, as the familiar toolkit reads it from its window.
void MdiChild::stateChangedByUser(Qt::WindowStates oldState, Qt::WindowStates newState) {
    ui::TForm* form = view_->form();
    const ui::TWindowState state = toolkitState(newState);
    // Only a real change by the user passes. Qt also signals when just the active flag changes:
    // from Maximized to Maximized plus Active, both sides map to wsMaximized and nothing is sent
    // to the form.
    if (showingFormState_ || form == nullptr || ui::Application().inGesture() ||
        toolkitState(oldState) == state || form->WindowState() == state) {
        return;
    }
    view_->runGesture(
        [form, state] { return ui::Application().dispatch([form, state] { form->setWindowState(state); }); });
}

// ---- FormDialog ----

FormDialog::FormDialog(ui::TForm& form, ViewRegistry& views, QWidget* parent, Lifetime lifetime)
    : QDialog(parent), view_(new FormView(form, views, this)) {
    setObjectName(qtText(form.Name()) + "Window");
    setWindowTitle(qtText(form.Caption()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dialog takes its size from the view and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view_);
    view_->takeKeysOf(*this);
    connect(view_, &FormView::formChanged, this, &FormDialog::formChanged);
    // Ending the dialog also ends a running modal loop. A dialog with Lifetime::Caller belongs to
    // whoever made it, so deleteLater would free it a second time.
    connect(view_, &FormView::formGone, this, [this, lifetime] {
        done(QDialog::Rejected);
        if (lifetime == Lifetime::UntilFormGone) {
            deleteLater();
        }
    });
}

// Escape and the window's close button both end up here. While the form shows it may refuse, and
// the dialog stays open.
void FormDialog::reject() {
    if (formShowing(*view_)) {
        closeByUser(*view_); // the dialog ends when the form hides
        return;
    }
    QDialog::reject();
}

void FormDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    view_->syncFocus();
}

void FormDialog::formChanged(ui::Property property) {
    const ui::TForm* form = view_->form();
    if (property == ui::Property::Caption) {
        setWindowTitle(qtText(form->Caption()));
    } else if (property == ui::Property::Visible) {
        if (form->Visible()) {
            show();
            view_->syncFocus();
        } else {
            // The form's ModalResult becomes the dialog's result code, the value exec() returns to
            // a modal caller.
            done(form->ModalResult());
        }
    } else if (property == ui::Property::Active && isVisible()) {
        raise();
        activateWindow();
    }
}

} // namespace dimesc::gui
