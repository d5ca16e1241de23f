#pragma once
// What `dimesc-host export` was asked to do: the values to type into the export screen, whether to
// tick the balance-sheet box, and the values to set on the parameters screen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dimesc::host {

// A field of the export screen that an option fills.
struct ExportField {
    std::string_view option;  // "--tax"
    std::string_view control; // "medCdImposto"
    std::string_view help;
};

// The fields in the screen's tab order, which is the order the driver types them in.
const std::vector<ExportField>& exportFields();

// The statement field before which the driver ticks the balance-sheet box, and the box.
inline constexpr std::string_view FirstStatementField = "medAtivo";
inline constexpr std::string_view BalanceSheetBox = "chkBalancoPat";

struct FieldValue {
    const ExportField* field = nullptr;
    std::string value;
};

// A value for the parameters screen, as the record stores it ("STTIPOREGIME=2"), with the control it
// goes to and, for a list, the item the load rule selects for it.
struct ParamValue {
    std::string field;
    std::string value;
    std::size_t recordPosition = 0; // the field's place in the record
    std::string control;
    std::optional<int> item; // none: an edit, which takes the text as typed
};

// Reads "FIELD=VALUE". Raises UsageError for a field that is no parameter of the record
// (STCLASSE ... STTPATIVIDADE) and for a list value that selects no item.
ParamValue parseParam(std::string_view text);

struct ExportRequest {
    std::vector<FieldValue> fields; // in tab order
    bool balanceSheet = false;
    std::vector<ParamValue> params; // in record order
    bool verbose = false;           // also write the messages the driver answered
};

} // namespace dimesc::host
