/*
 * Implements the properties, parent links and child layout shared by the visual classes. A setter
 * that sees a new value stores it and calls changed(), which finds the form and passes the change
 * on. Parents hold plain pointers to their children and keep the tab positions gapless from 0. A
 * bounds change realigns the parent if the control is aligned, then the control's own children.
 * The focus is stored in the form, so the form must forget a control before its parent links are
 * cut.
 */
#include "platform/ui/control.h"

#include "platform/ui/form.h"

#include <algorithm>

namespace dimesc::ui {

namespace {

const char* const cannotFocus = "Não é possível focar um controle desabilitado ou invisível.";

bool isForm(const TControl* control) {
    return dynamic_cast<const TForm*>(control) != nullptr;
}

} // namespace

// ---- TControl ----

TControl::TControl(TComponent* owner, std::string name, TWinControl* parent)
    : TComponent(owner, std::move(name)) {
    if (parent) {
        setParent(parent);
    }
}

TControl::~TControl() {
    // Silences changed() for the rest of the destruction, so observers are not handed a
    // half-destroyed control.
    destroying_ = true;
    if (parent_) {
        if (TForm* f = form()) {
            f->forgetControl(this);
        }
        parent_->removeChild(this);
    }
}

void TControl::setParent(TWinControl* parent) {
    if (parent == parent_) {
        return;
    }
    if (parent_) {
        // Must run while parent_ is still set: form() climbs the parent chain, and forgetControl()
        // climbs it from the focused control to see whether this one holds or contains the focus.
        if (TForm* f = form()) {
            f->forgetControl(this); // it no longer sits on that form, so it cannot keep its focus
        }
        TWinControl* old = parent_;
        old->removeChild(this);
        old->Realign();
    }
    parent_ = parent;
    if (parent_) {
        parent_->insertChild(this);
        parent_->Realign();
    }
    changed(Property::Parent);
}

// With a parent, only the top of the parent chain counts: if that is no form the result is null,
// even when an owner is a form. The owner chain serves controls without a parent, which can so
// announce changes before they are placed.
TForm* TControl::form() const {
    const TControl* top = this;
    while (top->parent_) {
        top = top->parent_;
    }
    if (top != this) {
        return static_cast<const TWinControl*>(top)->asForm();
    }
    if (auto* self = dynamic_cast<const TForm*>(this)) {
        return const_cast<TForm*>(self);
    }
    for (TComponent* owner = Owner(); owner; owner = owner->Owner()) {
        if (auto* f = dynamic_cast<TForm*>(owner)) {
            return f;
        }
    }
    return nullptr;
}

void TControl::setEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    changed(Property::Enabled);
}

bool TControl::effectivelyEnabled() const {
    for (const TControl* c = this; c; c = c->parent_) {
        if (!c->enabled_) {
            return false;
        }
    }
    return true;
}

void TControl::setVisible(bool visible) {
    if (visible == visible_) {
        return;
    }
    visible_ = visible;
    changed(Property::Visible);
    if (parent_ && align_ != alNone) {
        parent_->Realign();
    }
}

bool TControl::effectivelyVisible() const {
    // The loop leaves the topmost control untested; the return line tests it and demands a form,
    // so a control outside any form's parent chain is not effectively visible.
    const TControl* c = this;
    for (; c->parent_; c = c->parent_) {
        if (!c->visible_) {
            return false;
        }
    }
    return c->visible_ && isForm(c);
}

void TControl::setColor(TColor color) {
    if (color == color_) {
        return;
    }
    color_ = color;
    changed(Property::Color);
}

void TControl::setFont(const TFont& font) {
    if (font == font_) {
        return;
    }
    font_ = font;
    changed(Property::Font);
}

void TControl::setCaption(const std::string& caption) {
    if (caption == caption_) {
        return;
    }
    caption_ = caption;
    changed(Property::Caption);
}

void TControl::setHint(const std::string& hint) {
    if (hint == hint_) {
        return;
    }
    hint_ = hint;
    changed(Property::Hint);
}

void TControl::setShowHint(bool show) {
    if (show == showHint_) {
        return;
    }
    showHint_ = show;
    changed(Property::ShowHint);
}

void TControl::setBounds(int left, int top, int width, int height) {
    if (left == left_ && top == top_ && width == width_ && height == height_) {
        return;
    }
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    changed(Property::Geometry);
    // The parent may overwrite the bounds just set. When its own Realign() made this call,
    // aligning_ is set there and the nested call returns at once.
    if (parent_ && align_ != alNone) {
        parent_->Realign();
    }
    if (auto* self = dynamic_cast<TWinControl*>(this)) {
        self->Realign();
    }
}

void TControl::setAlign(TAlign align) {
    if (align == align_) {
        return;
    }
    align_ = align;
    changed(Property::Geometry);
    if (parent_) {
        parent_->Realign();
    }
}

int TControl::TabOrder() const {
    return tabOrder_;
}

void TControl::setTabOrder(int order) {
    // Without siblings to shift, the number is kept unclamped and unannounced; insertChild()
    // replaces it later.
    if (!parent_) {
        tabOrder_ = order;
        return;
    }
    const int last = static_cast<int>(parent_->children_.size()) - 1;
    order = std::clamp(order, 0, last);
    const int old = tabOrder_;
    if (order == old) {
        return;
    }
    // Siblings between the old and new position move one step to close the gap. Moving 0 to 2
    // among four turns siblings 1 and 2 into 0 and 1 and leaves 3 alone.
    for (TControl* sibling : parent_->children_) {
        if (sibling == this) {
            continue;
        }
        if (old < order && sibling->tabOrder_ > old && sibling->tabOrder_ <= order) {
            --sibling->tabOrder_;
        } else if (order < old && sibling->tabOrder_ >= order && sibling->tabOrder_ < old) {
            ++sibling->tabOrder_;
        }
    }
    tabOrder_ = order;
    changed(Property::TabOrder);
}

void TControl::setTabStop(bool tabStop) {
    if (tabStop == tabStop_) {
        return;
    }
    tabStop_ = tabStop;
    changed(Property::TabStop);
}

bool TControl::canFocus() const {
    return acceptsFocus() && effectivelyEnabled() && effectivelyVisible() && form() != nullptr;
}

void TControl::SetFocus() {
    auto* self = dynamic_cast<TWinControl*>(this);
    if (!self || !canFocus()) {
        throw EInvalidOperation(cannotFocus);
    }
    form()->moveFocus(*self);
}

bool TControl::Focused() const {
    const TForm* f = form();
    return f && f->ActiveControl() == this;
}

void TControl::Click() {
    if (OnClick) {
        OnClick(*this);
    }
}

void TControl::Repaint() {
    changed(Property::Repaint);
}

void TControl::DoEnter() {
    if (OnEnter) {
        OnEnter(*this);
    }
}

void TControl::DoExit() {
    if (OnExit) {
        OnExit(*this);
    }
}

bool TControl::acceptChar(char32_t ch) {
    // Return, Escape, Backspace and the other control characters pass quietly; text is refused.
    return ch < 0x20 || ch == 0x7F;
}

bool TControl::acceptKey(int key, TShiftState shift) {
    (void)key;
    (void)shift;
    return false;
}

void TControl::changed(Property property) {
    if (destroying_) {
        return;
    }
    if (TForm* f = form()) {
        f->announce(*this, property);
    }
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* owner, std::string name, TWinControl* parent)
    : TControl(owner, std::move(name), parent) {}

TWinControl::~TWinControl() {
    // Not left to ~TControl(): once the children are detached below, forgetControl() could no
    // longer climb from a focused descendant to this container.
    if (Parent()) {
        if (TForm* f = form()) {
            f->forgetControl(this);
        }
    }
    // Children are detached, not deleted; a child destroyed later then finds no parent to
    // unregister from.
    for (TControl* child : children_) {
        child->parent_ = nullptr;
    }
    children_.clear();
}

std::vector<TControl*> TWinControl::childrenInTabOrder() const {
    std::vector<TControl*> ordered = children_;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TControl* a, const TControl* b) { return a->tabOrder_ < b->tabOrder_; });
    return ordered;
}

bool TWinControl::ContainsControl(const TControl* control) const {
    for (const TControl* c = control; c; c = c->parent_) {
        if (c == this) {
            return true;
        }
    }
    return false;
}

void TWinControl::insertChild(TControl* child) {
    child->tabOrder_ = static_cast<int>(children_.size());
    children_.push_back(child);
}

void TWinControl::removeChild(TControl* child) {
    std::erase(children_, child);
    // With positions 0, 1, 2, removing 1 turns 2 into 1. The child keeps its old number, which the
    // comparison needs.
    for (TControl* sibling : children_) {
        if (sibling->tabOrder_ > child->tabOrder_) {
            --sibling->tabOrder_;
        }
    }
}

void TWinControl::Realign() {
    if (aligning_) {
        return; // placing a child calls back here
    }
    aligning_ = true;
    // Clears aligning_ even when an observer run by setBounds() throws; a flag left set would stop
    // this container from ever laying out again.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{aligning_};
    // Edges of the area still free; each placed strip is taken off them. In a 100 by 80 area, a
    // top child 20 high, a bottom child 10 high and a left child 30 wide leave an alClient child
    // 70 by 50 at (30, 20).
    int left = 0, top = 0, right = ClientWidth(), bottom = ClientHeight();
    auto place = [&](TAlign align) {
        for (TControl* c : children_) {
            if (c->align_ != align || !c->visible_) {
                continue;
            }
            switch (align) {
            case alTop:
                c->setBounds(left, top, right - left, c->height_);
                top += c->height_;
                break;
            case alBottom:
                bottom -= c->height_;
                c->setBounds(left, bottom, right - left, c->height_);
                break;
            case alLeft:
                c->setBounds(left, top, c->width_, bottom - top);
                left += c->width_;
                break;
            case alRight:
                right -= c->width_;
                c->setBounds(right, top, c->width_, bottom - top);
                break;
            case alClient:
                c->setBounds(left, top, std::max(0, right - left), std::max(0, bottom - top));
                break;
            case alNone:
                break;
            }
        }
    };
    // This order settles the corners: top and bottom children span the full width, left and right
    // ones fit between them. Within one alignment, insertion order counts.
    for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) {
        place(align);
    }
}

} // namespace dimesc::ui
