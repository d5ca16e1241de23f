/*
 * Routes the application's property changes to the view showing the form concerned. The
 * constructor installs a callback that holds this object's address and the destructor removes it.
 * Views enter the map through attach and leave through detach or when their form is destroyed; a
 * form becoming visible without a view goes to onFormShown.
 */
#include "host/gui/view_registry.h"

#include "host/gui/form_view.h"

namespace dimesc::gui {

ViewRegistry::ViewRegistry() {
    ui::Application().setObserver([this](const ui::PropertyChange& change) { observe(change); });
}

ViewRegistry::~ViewRegistry() {
    ui::Application().setObserver(nullptr);
}

void ViewRegistry::attach(FormView& view) {
    if (view.form() != nullptr) {
        // One view per form: attaching a second one replaces the first.
        views_[view.form()] = &view;
    }
}

void ViewRegistry::detach(FormView& view) {
    // Searches by view, not by form, so it also works for a view that no longer has its form.
    std::erase_if(views_, [&view](const auto& entry) { return entry.second == &view; });
}

FormView* ViewRegistry::viewOf(const ui::TForm& form) const {
    const auto found = views_.find(&form);
    return found == views_.end() ? nullptr : found->second;
}

void ViewRegistry::observe(const ui::PropertyChange& change) {
    if (change.form == nullptr) {
        return; // the application's own announcements (the cursor) reach the host services directly
    }
    FormView* view = viewOf(*change.form);
    if (change.property == ui::Property::Destroyed) {
        // The entry goes before the view is told, so nothing that formDestroyed sets off can find
        // the view through the dead form.
        views_.erase(change.form);
        if (view != nullptr) {
            view->formDestroyed();
        }
        return;
    }
    if (view != nullptr) {
        view->apply(change);
        return;
    }
    // A control on the form also reports Visible changes; only the form's own counts here.
    const bool formShown = change.property == ui::Property::Visible && change.component == change.form;
    if (formShown && change.form->Visible() && !change.form->Modal() && onFormShown) {
        onFormShown(*change.form);
    }
}

} // namespace dimesc::gui
