#pragma once
// The lookup button and the pick list over a data source.

#include <functional>
#include <string>

#include "platform/data/data_source.h"
#include "platform/ui/std_controls.h"

namespace dimesc::lib {

// Shows the visible fields of the source's dataset as a pick list titled by the text before the bar
// of `text`; the text after the bar is shown when there is no row. True when a row was picked, which is
// then the dataset's current row. The two flags are kept for the callers' sake.
bool Pesquisar(data::TDataSource* source, const std::string& text, bool flag1 = false, bool flag2 = true);

// A lookup button: before its pick list opens OnBeforePesq runs (it may load the dataset, or set its
// Boolean false to give up); after a row was picked, which is then current, OnAfterPesq runs. A button
// with a click handler of its own does the whole lookup there instead.
class TBtnPesquisa : public ui::TSpeedButton {
  public:
    using TBeforePesqEvent = std::function<void(ui::TObject& sender, bool& proceed)>;

    TBtnPesquisa(ui::TComponent* owner, std::string name = {}, ui::TWinControl* parent = nullptr);

    ui::TControl* Associate = nullptr;
    std::string Title;
    std::string EmptyError;
    data::TDataSource* DataSource = nullptr;
    void SetDataSource(data::TDataSource* source) { DataSource = source; }

    TBeforePesqEvent OnBeforePesq;
    ui::TNotifyEvent OnAfterPesq;

    void Click() override;
};

} // namespace dimesc::lib
