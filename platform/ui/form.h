#pragma once
// TForm: a window with its controls, its focus and its events.
//
// Focus. Moving the focus from A to B runs OnExit of A and of every container that holds A but not
// B, innermost first, then OnEnter of the containers entered (outermost first) and of B. When an
// exit handler throws (EAbort or any other error) the move stops: the focus stays where the
// handlers left it and the exception goes on. A focus request (SetFocus) made while exit events run
// moves the focus at once without running exits again, and the move that was under way is given
// up. A handler that moves the focus and returns normally also wins over the move under way.
//
// Closing. Close() runs OnCloseQuery, then OnClose with the default action (DefaultCloseAction():
// caHide for a normal form, caMinimize for an MDI child, unless setDefaultCloseAction changed it),
// then applies the action; caFree hides the form and has the application free it after the current
// gesture (deferred, like Release()). A modal form ends its modality on any action but caNone;
// ShowModal then returns its ModalResult (mrCancel when it closed without one).
//
// Forms made with Application().CreateForm<T>() are owned by the application; their creation runs
// DoCreate() (OnCreate) after the constructor, and OnDestroy runs when the application frees them.

#include "platform/ui/control.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dimesc::ui {

class TForm : public TWinControl {
  public:
    // A name the owner already holds becomes "NAME_1", "NAME_2", ... (a screen opened again while
    // its earlier instance still lives).
    explicit TForm(TComponent* owner = nullptr, std::string name = {});
    ~TForm() override;

    TForm* asForm() const override { return const_cast<TForm*>(this); }

    int ClientWidth() const override { return clientWidth_; }
    int ClientHeight() const override { return clientHeight_; }
    void setClientWidth(int width);
    void setClientHeight(int height);
    TFormStyle FormStyle() const { return formStyle_; }
    void setFormStyle(TFormStyle style) { formStyle_ = style; }
    TWindowState WindowState() const { return windowState_; }
    void setWindowState(TWindowState state);
    bool KeyPreview() const { return keyPreview_; }
    void setKeyPreview(bool preview) { keyPreview_ = preview; }
    int HelpContext() const { return helpContext_; }
    void setHelpContext(int context) { helpContext_ = context; }
    int ModalResult() const { return modalResult_; }
    // On a modal form, a result other than mrNone set during a gesture closes the form when the
    // gesture ends (as the modal loop of the familiar toolkit does).
    void setModalResult(int result);
    bool Modal() const { return modal_; }
    bool Active() const;

    // The focused control (null: none). Setting it on a hidden form only records it; on a visible
    // form it is SetFocus.
    TWinControl* ActiveControl() const { return focused_; }
    void setActiveControl(TWinControl* control);

    // Makes the form visible, brings it to front and activates it (OnShow, OnActivate); a form
    // without a focused control then focuses the first control in tab order.
    void Show();
    void Hide();
    void setVisible(bool visible) override;
    void BringToFront();
    // Shows the form modally through the host services (runModal); returns its ModalResult once it
    // has closed. Throws EInvalidOperation when the form is already visible.
    int ShowModal();
    void Close();
    void Release(); // free after the current gesture

    TCloseAction DefaultCloseAction() const;
    void setDefaultCloseAction(TCloseAction action) { defaultCloseAction_ = action; }

    // Controls owned by the form, in creation order, and the one of a name (null when absent).
    std::vector<TControl*> controls() const;
    TControl* findControl(std::string_view name) const;
    // Every control that Tab can reach (focusable kind with TabStop), in tab order through the
    // containers; whether each can take the focus now is canFocus().
    std::vector<TWinControl*> tabOrderControls() const;
    // The next (or previous) control after `from` that Tab would focus; null when none.
    TWinControl* FindNextControl(TWinControl* from, bool forward) const;
    // Tab / Shift+Tab: moves the focus like a user. False when no control can take it.
    bool SelectNext(bool forward);

    // Moves the focus to `target` (see above). byMouse marks a user's direct focus (no AutoSelect).
    void moveFocus(TWinControl& target, bool byMouse = false);

    void setObserver(PropertyObserver observer) { observer_ = std::move(observer); }
    void announce(TComponent& component, Property property);

    // Events. The derived screen sets them in its constructor or overrides the Do... hooks.
    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TCloseQueryEvent OnCloseQuery;
    TCloseEvent OnClose;
    TNotifyEvent OnDestroy;

    virtual void DoCreate();
    virtual void DoShow();
    virtual void DoActivate();
    virtual void DoDeactivate();
    virtual bool CloseQuery();
    virtual void DoClose(TCloseAction& action);
    virtual void DoDestroy();

  private:
    friend class TControl;
    friend class TWinControl;
    friend class TApplication;
    void forgetControl(const TControl* control); // it (or a container of it) leaves the form
    void setFocusDirectly(TWinControl& target, bool byMouse);
    void enterChain(TWinControl* from, TWinControl& target, bool byMouse);
    void setShown(bool shown); // the visibility flag, announced

    int clientWidth_ = 0;
    int clientHeight_ = 0;
    TFormStyle formStyle_ = fsNormal;
    TWindowState windowState_ = wsNormal;
    bool keyPreview_ = false;
    int helpContext_ = 0;
    int modalResult_ = mrNone;
    bool modal_ = false;
    bool closing_ = false;
    bool destroying_ = false;
    std::optional<TCloseAction> defaultCloseAction_;
    TWinControl* focused_ = nullptr;
    bool exitsRunning_ = false;
    unsigned focusMoves_ = 0; // counts focus changes, so a move sees that a handler moved it
    PropertyObserver observer_;
};

} // namespace dimesc::ui
