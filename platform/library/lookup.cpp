/*
 * Lets the user pick one row of a dataset and makes it the current row. The whole dataset is first
 * copied into a request of texts, the host's services show it and return a row index, and the
 * dataset is then walked again to that index. The button wraps this walk in its before and after
 * events.
 */
#include "platform/library/lookup.h"

#include <stdexcept>

#include "platform/library/dialogs.h"
#include "platform/ui/application.h"

namespace dimesc::lib {

namespace {

ui::PickRequest pickRequestOf(data::TDataSet& dataSet, const std::string& title,
                              const std::string& emptyText) {
    ui::PickRequest request;
    request.title = title;
    request.emptyText = emptyText;
    std::vector<const data::TField*> columns;
    for (const auto& field : dataSet.Fields()) {
        if (field->Visible()) {
            columns.push_back(field.get());
            request.columnTitles.push_back(field->DisplayLabel());
            request.columnWidths.push_back(field->DisplayWidth());
        }
    }
    // Leaves the dataset's cursor past the last row, so a picked row has to be reached again from
    // First.
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        std::vector<std::string> row;
        row.reserve(columns.size());
        for (const auto* field : columns) {
            row.push_back(field->AsString());
        }
        request.rows.push_back(std::move(row));
    }
    return request;
}

} // namespace

bool Pesquisar(data::TDataSource* source, const std::string& text, bool, bool) {
    if (source == nullptr || source->DataSet() == nullptr) {
        throw std::runtime_error("O botão de pesquisa não tem fonte de dados.");
    }
    data::TDataSet& dataSet = *source->DataSet();
    // The first bar splits the text: "Clientes|Nada" gives the title "Clientes" and the empty text
    // "Nada". Without a bar the whole text is the title.
    const auto bar = text.find('|');
    const std::string title = text.substr(0, bar);
    const std::string emptyText = bar == std::string::npos ? std::string() : text.substr(bar + 1);
    if (!dataSet.Active() || dataSet.IsEmpty()) {
        MensErro(emptyText, false);
        return false;
    }
    const auto picked = ui::Application().services().pickRow(pickRequestOf(dataSet, title, emptyText));
    if (!picked || *picked >= static_cast<std::size_t>(dataSet.RecordCount())) {
        return false;
    }
    // The index counts rows in the order First and Next gave them to the request, so index 2 takes
    // two steps of Next.
    dataSet.First();
    for (std::size_t i = 0; i < *picked; ++i) {
        dataSet.Next();
    }
    return true;
}

TBtnPesquisa::TBtnPesquisa(ui::TComponent* owner, std::string name, ui::TWinControl* parent)
    : ui::TSpeedButton(owner, std::move(name), parent) {}

void TBtnPesquisa::Click() {
    if (OnClick) {
        ui::TSpeedButton::Click();
        return;
    }
    bool proceed = true;
    if (OnBeforePesq) {
        OnBeforePesq(*this, proceed);
    }
    if (!proceed) {
        return;
    }
    if (Pesquisar(DataSource, Title + "|" + EmptyError) && OnAfterPesq) {
        OnAfterPesq(*this);
    }
}

} // namespace dimesc::lib
