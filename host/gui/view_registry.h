#pragma once
// The application's observer for the Qt front end: hands every property change of a form to the view
// that shows the form, tells a view when its form is gone, and asks for a window when a form that no
// view shows yet becomes visible (modal forms excepted: the modal runner shows those).

#include <functional>
#include <unordered_map>

#include "platform/ui/application.h"

namespace dimesc::gui {

class FormView;

class ViewRegistry {
  public:
    ViewRegistry();
    ~ViewRegistry();
    ViewRegistry(const ViewRegistry&) = delete;
    ViewRegistry& operator=(const ViewRegistry&) = delete;

    void attach(FormView& view);
    void detach(FormView& view);
    FormView* viewOf(const ui::TForm& form) const;

    std::function<void(ui::TForm&)> onFormShown;

  private:
    void observe(const ui::PropertyChange& change);

    std::unordered_map<const ui::TForm*, FormView*> views_;
};

} // namespace dimesc::gui
