/*
 * Turns user input into calls on controls and forms. A gesture is checked for reachability before
 * it enters Application().dispatch, so refused input starts no handler. Keys and characters go
 * through run(), which can turn a finished dispatch into Refused; mouse gestures settle the focus
 * with focusByMouse before they act. The form versions look up the focused control and hand over
 * to the control versions, and the key path joins the typing path for keys that also stand for a
 * character.
 */
#include "platform/ui/gestures.h"

#include "platform/ui/utf8.h"

namespace dimesc::ui::gesture {

namespace {

// Whether user input can reach the control at all.
bool reachable(const TControl& control) {
    const TForm* form = control.form();
    // The null test must stay first, because acceptsInput gets the form by reference. The deliver
    // functions rely on this check when they dereference control.form().
    return form && control.effectivelyEnabled() && control.effectivelyVisible() &&
           Application().acceptsInput(*form);
}

// Runs a gesture that may refuse its input; a refusal counts only when nothing else ended it.
Outcome run(const std::function<bool()>& gesture) {
    // Starts as true so that a gesture that ends before it returns a value keeps the outcome
    // dispatch gave it. Only a normal return of false can turn Done into Refused.
    bool taken = true;
    const Outcome outcome = Application().dispatch([&] { taken = gesture(); });
    return outcome == Outcome::Done && !taken ? Outcome::Refused : outcome;
}

// Remembers whether the form was showing, to tell when handlers closed it.
class ClosedWatch {
  public:
    // Only a change from visible to hidden counts as closing; a form that was already hidden is
    // not reported as closed. The form is held by reference and must outlive the watch.
    explicit ClosedWatch(const TForm& form) : form_(form), wasShowing_(form.Visible()) {}
    bool closed() const { return wasShowing_ && !form_.Visible(); }

  private:
    const TForm& form_;
    bool wasShowing_;
};

// The typing path: key preview, the control's handler, then the control. False when refused.
bool deliverChar(TWinControl& control, char32_t ch) {
    TForm& form = *control.form();
    const ClosedWatch watch(form);
    // Handlers get this copy by reference and may replace it. If the form's handler changes 'a' to
    // 'A', the control's handler and acceptChar both receive 'A'.
    char32_t key = ch;
    if (form.KeyPreview() && form.OnKeyPress) {
        form.OnKeyPress(form, key);
        if (key == 0) {
            // The zero test comes before the closed test, so a handler that drops the character
            // and also closes the form still yields a refusal.
            return false;
        }
        if (watch.closed()) {
            // The character counts as taken although the control never receives it: the handler
            // acted on it by closing the form.
            return true;
        }
    }
    if (control.OnKeyPress) {
        control.OnKeyPress(control, key);
        if (key == 0) {
            return false;
        }
        if (watch.closed()) {
            return true;
        }
    }
    return control.acceptChar(key);
}

// What a key does once no key-down handler dropped it.
bool defaultKeyAction(TWinControl& control, int key, TShiftState shift) {
    switch (key) {
    case VK_TAB:
        return control.form()->SelectNext(!shift.shift);
    case VK_BACK:
        return deliverChar(control, U'\b');
    case VK_RETURN:
        return deliverChar(control, U'\r');
    case VK_ESCAPE:
        return deliverChar(control, U'\x1b');
    case VK_SPACE:
        return deliverChar(control, U' ');
    default:
        return control.acceptKey(key, shift);
    }
}

bool deliverKey(TWinControl& control, int key, TShiftState shift) {
    TForm& form = *control.form();
    const ClosedWatch watch(form);
    // The key-down handlers may rewrite the key, and the default action follows the new value:
    // VK_RETURN changed to VK_TAB moves the focus instead of typing a return.
    int k = key;
    if (form.KeyPreview() && form.OnKeyDown) {
        form.OnKeyDown(form, k, shift);
        if (k == 0) {
            return false;
        }
        if (watch.closed()) {
            return true;
        }
    }
    // This is still the control the gesture started with, even if the form's handler has moved the
    // focus.
    if (control.OnKeyDown) {
        control.OnKeyDown(control, k, shift);
        if (k == 0) {
            return false;
        }
        if (watch.closed()) {
            return true;
        }
    }
    return defaultKeyAction(control, k, shift);
}

// A mouse press on a control that takes the focus gives it the focus first; false when the exit
// handlers kept the focus elsewhere.
bool focusByMouse(TControl& control) {
    auto* target = dynamic_cast<TWinControl*>(&control);
    if (!target || !control.acceptsFocus()) {
        // A control that takes no focus leaves the focus alone and lets the click go on.
        return true;
    }
    TForm& form = *control.form();
    form.moveFocus(*target, true);
    // Compared after the move because a handler may send the focus elsewhere and return normally.
    // If an exit handler throws instead, the exception leaves through moveFocus and this line is
    // not reached.
    return form.ActiveControl() == target;
}

} // namespace

Outcome typeChar(TWinControl& control, char32_t ch) {
    if (!reachable(control)) {
        return Outcome::Refused;
    }
    return run([&] { return deliverChar(control, ch); });
}

Outcome typeChar(TForm& form, char32_t ch) {
    TWinControl* focused = form.ActiveControl();
    return focused ? typeChar(*focused, ch) : Outcome::Refused;
}

namespace {

// Runs a separate gesture for each code point, so characters typed before a stop remain. With a
// form as target the focused control is looked up again each time, so a handler that moves the
// focus redirects the rest of the text; with a control as target it stays there. Empty text gives
// Done.
template <class Target> Outcome typeEach(Target& target, std::string_view utf8) {
    for (char32_t ch : toCodePoints(utf8)) {
        const Outcome outcome = typeChar(target, ch);
        if (outcome != Outcome::Done) {
            return outcome;
        }
    }
    return Outcome::Done;
}

} // namespace

Outcome typeText(TForm& form, std::string_view utf8) {
    return typeEach(form, utf8);
}
Outcome typeText(TWinControl& control, std::string_view utf8) {
    return typeEach(control, utf8);
}

Outcome pressKey(TWinControl& control, int key, TShiftState shift) {
    if (!reachable(control)) {
        return Outcome::Refused;
    }
    return run([&] { return deliverKey(control, key, shift); });
}

Outcome pressKey(TForm& form, int key, TShiftState shift) {
    if (TWinControl* focused = form.ActiveControl()) {
        return pressKey(*focused, key, shift);
    }
    // Without a focused control only Tab does anything: it finds the first control.
    if (key != VK_TAB || !form.Visible() || !Application().acceptsInput(form)) {
        return Outcome::Refused;
    }
    // SelectNext returns false when no control can take the focus, which run() reports as Refused.
    return run([&] { return form.SelectNext(!shift.shift); });
}

Outcome click(TControl& control) {
    if (!reachable(control)) {
        return Outcome::Refused;
    }
    // Calls dispatch directly rather than run(), so a focus that ended up elsewhere skips the
    // click without being turned into Refused.
    return Application().dispatch([&] {
        if (focusByMouse(control)) {
            control.userClick();
        }
    });
}

Outcome focus(TControl& control) {
    // acceptsFocus is tested here because focusByMouse returns true without moving anything for
    // such a control.
    if (!reachable(control) || !control.acceptsFocus()) {
        return Outcome::Refused;
    }
    return Application().dispatch([&] { focusByMouse(control); });
}

Outcome tab(TForm& form) {
    return pressKey(form, VK_TAB);
}

Outcome shiftTab(TForm& form) {
    return pressKey(form, VK_TAB, TShiftState{.shift = true});
}

Outcome selectItem(TComboBox& combo, int index) {
    // With three items, -1 to 2 pass. The cast keeps the comparison signed; against an unsigned
    // size, -1 would become a huge number and be refused.
    if (!reachable(combo) || index < -1 || index >= static_cast<int>(combo.Items().size())) {
        return Outcome::Refused;
    }
    return Application().dispatch([&] {
        if (focusByMouse(combo)) {
            combo.userSelect(index);
        }
    });
}

Outcome closeForm(TForm& form) {
    if (!form.Visible() || !Application().acceptsInput(form)) {
        return Outcome::Refused;
    }
    return Application().dispatch([&] { form.Close(); });
}

} // namespace dimesc::ui::gesture
