#pragma once
// What `dimesc-host export` was asked to do: the values to type into the export screen, whether to
// tick the balance-sheet box, and the values to set on the parameters screen. Also the forms the
// values are written in, checked before anything is typed, so a user reads what to write instead of
// what a field refused.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/basics.h"

namespace dimesc::host {

// How a value of an option is written.
enum class ValueForm {
    Digits, // up to `size` digits
    Month,  // MM/AAAA
    Text,   // up to `size` characters
};

// A field of the export screen that an option fills.
struct ExportField {
    std::string_view option;  // "--tax"
    std::string_view control; // "medCdImposto"
    std::string_view what;    // "o código do imposto", for the messages
    std::string_view help;
    ValueForm form;
    std::size_t size = 0;
    // Why the field may be disabled as the driver reaches it, naming no option; empty: the general
    // reason. The driver adds what to do, in the words of the command line or of the list.
    std::string_view whenDisabled = {};
    // The option whose value opens this field, when it has one: without it the field is disabled
    // because that value is missing, not because this one is wrong.
    std::string_view needs = {};
    // The flag without which the field stays disabled, when it has one.
    std::string_view onlyWith = {};
};

// The fields in the screen's tab order, which is the order the driver types them in.
const std::vector<ExportField>& exportFields();
const ExportField* exportFieldOfControl(std::string_view control);
const ExportField* exportFieldOfOption(std::string_view option);

// The label --help shows for the option's value: "MM/AAAA", "CÓDIGO", "TEXTO".
std::string valueLabel(const ExportField& field);

// The statement field before which the driver ticks the balance-sheet box, the box, and the flag
// that asks for it.
inline constexpr std::string_view FirstStatementField = "medAtivo";
inline constexpr std::string_view BalanceSheetBox = "chkBalancoPat";
inline constexpr std::string_view BalanceSheetOption = "--balance-sheet";

struct FieldValue {
    const ExportField* field = nullptr;
    std::string value;
};

// Raises UsageError, saying the form, for a value that is not written as its field takes it. The text
// names no option: the caller puts the option (or the batch's row and column) before it.
void checkFieldValue(const ExportField& field, const std::string& value);
// True for a month written MM/AAAA, from 01 to 12: the form of --from, --to and --accounting-month.
bool isMonth(const std::string& text);
// A date AAAA-MM-DD (--today); the same rule.
void checkTodayValue(const std::string& value);
// The date of a checked today value.
ui::CalendarDate calendarDate(const std::string& isoDate);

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
// True for a parameter field of the record (STCLASSE ... STTPATIVIDADE).
bool isParamField(std::string_view field);
// The record field a control of the parameters screen holds, or empty.
std::string_view paramFieldOfControl(std::string_view control);
// What `export --list-params` prints: each field, its label on the screen and the values it takes.
std::string paramListing();

struct ExportRequest {
    std::vector<FieldValue> fields; // in tab order
    bool balanceSheet = false;
    std::vector<ParamValue> params; // in record order
    bool verbose = false;           // also write the messages the driver answered
    bool fromList = false;          // a row of export-batch: its messages name columns, not options
    bool optionHints = true;        // a message may add which option or column gives a missing value
};

// Puts the fields in tab order and the parameters in record order.
void sortRequest(ExportRequest& request);

} // namespace dimesc::host
