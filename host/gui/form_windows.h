#pragma once
// The windows around a form's view: an MDI child of the main window, or a dialog (modal for a form
// shown with ShowModal). The window follows the form's caption, visibility, state and activation;
// its close button (and, for a dialog, Escape as Qt would handle it) is the user's close gesture.

#include <QDialog>
#include <QMdiSubWindow>

#include "host/gui/form_view.h"

namespace dimesc::gui {

class ViewRegistry;

class MdiChild : public QMdiSubWindow {
    Q_OBJECT

  public:
    MdiChild(ui::TForm& form, ViewRegistry& views);
    ~MdiChild() override;

    FormView& view() const { return *view_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void formChanged(ui::Property property);
    void bringToFront();
    void showFormState();
    void stateChangedByUser(Qt::WindowStates oldState, Qt::WindowStates newState);

    FormView* view_;
    bool showingFormState_ = false;
};

class FormDialog : public QDialog {
    Q_OBJECT

  public:
    // A dialog for a modal form lives on its runner's stack; one for a modeless form frees itself
    // once its form is gone.
    enum class Lifetime { Caller, UntilFormGone };
    FormDialog(ui::TForm& form, ViewRegistry& views, QWidget* parent, Lifetime lifetime);

    FormView& view() const { return *view_; }
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void formChanged(ui::Property property);

    FormView* view_;
};

} // namespace dimesc::gui
