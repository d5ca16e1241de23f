#pragma once
// TControl and TWinControl: the visual properties every control has, parents and children, focus.
//
// Every setter that changes a value announces it through the form's observer (see PropertyChange).
// Focus lives in the form (TForm::ActiveControl); SetFocus() moves it with the exit and enter
// events described in form.h.

#include "platform/ui/basics.h"
#include "platform/ui/component.h"

#include <string>
#include <vector>

namespace dimesc::ui {

class TWinControl;

class TControl : public TComponent {
  public:
    TControl(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    void setParent(TWinControl* parent);
    // The form this control is shown on: the top of the parent chain, else the owner chain's form.
    TForm* form() const;

    bool Enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool effectivelyEnabled() const; // it and all its parents enabled
    bool Visible() const { return visible_; }
    virtual void setVisible(bool visible);
    bool effectivelyVisible() const; // it, all its parents and its form visible

    TColor Color() const { return color_; }
    void setColor(TColor color);
    const TFont& Font() const { return font_; }
    void setFont(const TFont& font);
    const std::string& Caption() const { return caption_; }
    void setCaption(const std::string& caption);
    const std::string& Hint() const { return hint_; }
    void setHint(const std::string& hint);
    bool ShowHint() const { return showHint_; }
    void setShowHint(bool show);

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void setLeft(int left) { setBounds(left, top_, width_, height_); }
    void setTop(int top) { setBounds(left_, top, width_, height_); }
    void setWidth(int width) { setBounds(left_, top_, width, height_); }
    void setHeight(int height) { setBounds(left_, top_, width_, height); }
    void setBounds(int left, int top, int width, int height);
    TAlign Align() const { return align_; }
    void setAlign(TAlign align);

    // Position among the parent's children in tab order (0-based); setting it shifts the others.
    int TabOrder() const;
    void setTabOrder(int order);
    bool TabStop() const { return tabStop_; }
    void setTabStop(bool tabStop);

    // Whether this kind of control can hold the focus at all (edits, lists, check boxes, buttons).
    virtual bool acceptsFocus() const { return false; }
    bool canFocus() const; // acceptsFocus, effectively enabled and effectively visible
    // Moves the focus here, running exit and enter events. Throws EInvalidOperation
    // ("Não é possível focar um controle desabilitado ou invisível.") when it cannot take the focus.
    void SetFocus();
    bool Focused() const;

    // Runs OnClick (the programmatic click); controls with a click action of their own override it.
    virtual void Click();
    // Announce that the control wants repainting.
    void Refresh() { Repaint(); }
    void Repaint();

    TNotifyEvent OnClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    // Keys reach only focusable controls; the events live here so every control spells them alike.
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;

    // Run OnEnter / OnExit; the form calls them while it moves the focus.
    virtual void DoEnter();
    virtual void DoExit();

    // Input the gestures deliver after the key handlers ran. They return whether the control took
    // the key: a refused character (a mask position that does not take it, no room left) is false.
    virtual bool acceptChar(char32_t ch);
    virtual bool acceptKey(int key, TShiftState shift);
    // What a user's click does once the control has the focus (when it takes focus at all).
    virtual void userClick() { Click(); }
    // Called on the control that receives the focus, before its OnEnter; byMouse tells a direct
    // focus by the user from keyboard focus (Tab, SetFocus), which edits use for AutoSelect.
    virtual void focusEntered(bool byMouse) { (void)byMouse; }

  protected:
    // Announces a change of `property` through the form's observer.
    void changed(Property property);
    // Initial values of a kind of control, set in its constructor without announcing.
    void setTabStopDefault(bool tabStop) { tabStop_ = tabStop; }
    void setColorDefault(TColor color) { color_ = color; }
    void setVisibleDefault(bool visible) { visible_ = visible; }

  private:
    friend class TWinControl;
    TWinControl* parent_ = nullptr;
    bool enabled_ = true;
    bool visible_ = true;
    TColor color_ = clDefault;
    TFont font_;
    std::string caption_;
    std::string hint_;
    bool showHint_ = false;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TAlign align_ = alNone;
    int tabOrder_ = 0;
    bool tabStop_ = false;
    bool destroying_ = false;
};

// A control that holds other controls and can take part in focus (containers run OnExit when the
// focus leaves them).
class TWinControl : public TControl {
  public:
    TWinControl(TComponent* owner, std::string name = {}, TWinControl* parent = nullptr);
    ~TWinControl() override;

    const std::vector<TControl*>& children() const { return children_; } // in insertion order
    std::vector<TControl*> childrenInTabOrder() const;
    bool ContainsControl(const TControl* control) const; // itself or a descendant

    // Lays out the children aligned alTop/alBottom/alLeft/alRight/alClient in the client area.
    void Realign();
    virtual int ClientWidth() const { return Width(); }
    virtual int ClientHeight() const { return Height(); }

    virtual TForm* asForm() const { return nullptr; }

  private:
    friend class TControl;
    void insertChild(TControl* child);
    void removeChild(TControl* child);

    std::vector<TControl*> children_;
    bool aligning_ = false;
};

} // namespace dimesc::ui
