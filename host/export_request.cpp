/*
 * Reads the parameter settings of the command line and holds the table of export options.
 * parseParam cuts FIELD=VALUE, finds the field's place in the record and then its control: one of
 * the two edits, which take the text as typed, or a code list, where the value must select an
 * item. A text without '=', an unknown field or a value without an item ends in a UsageError that
 * tells what was wrong.
 */
#include "host/export_request.h"

#include <algorithm>
#include <array>

#include "contracts/rdm_dime_sc.h"
#include "host/host_errors.h"
#include "params/code_tables.h"
#include "platform/library/utils.h"

namespace dimesc::host {

namespace {

namespace p = contract::param;

// The two parameters the screen keeps in edits; the other ten are its code lists.
struct ParamEdit {
    std::string_view field;
    std::string_view control;
};
constexpr std::array<ParamEdit, 2> ParamEdits{{{p::STCLASSE, "edtClasVenc"}, {p::STNUMTRAB, "edtNmTrab"}}};

// Position of a parameter field in the record, or none for a field that is no parameter.
std::optional<std::size_t> recordPosition(std::string_view field) {
    // The search starts at 2 because the record's first two fields are no parameters; the index
    // still counts from the record's start, so the first parameter gives 2, not 0.
    for (std::size_t i = 2; i < p::Record.size(); ++i) {
        if (p::Record[i].name == field) {
            return i;
        }
    }
    return std::nullopt;
}

std::string parameterNames() {
    return std::string(p::Record[2].name) + " ... " + std::string(p::Record.back().name);
}

std::optional<int> itemFor(const CodeList& list, const std::string& value) {
    // Compared by address: only the very object cbbTpAtividadeList() returns takes the activity
    // lookup; a copy of it would go through the ordinary one.
    if (&list != &cbbTpAtividadeList()) {
        return itemForStoredCode(list, value);
    }
    try {
        return itemForStoredActivity(value);
    } catch (const lib::EConvertError&) {
        // A value that cannot be converted counts as selecting no item, so parseParam reports it
        // like a bad code of the other lists.
        return std::nullopt;
    }
}

std::string itemCodes(const CodeList& list) {
    std::string codes;
    for (const std::string& item : list.items) {
        codes += (codes.empty() ? "" : ", ") + item.substr(0, item.find(' '));
    }
    return codes;
}

} // namespace

const std::vector<ExportField>& exportFields() {
    static const std::vector<ExportField> fields{
        {"--tax", "medCdImposto", "tax code"},
        {"--company", "medCdEmpresa", "company code"},
        {"--registration", "edtNrInscricao", "state or municipal registration"},
        {"--from", "depMesInicial", "initial month, MM/YYYY"},
        {"--to", "depMesFinal", "final month, MM/YYYY"},
        {"--book", "medCdLivroMag", "magnetic book code"},
        {"--asset", "medAtivo", "statement type of the asset (with --balance-sheet)"},
        {"--liabilities", "medPassivo", "statement type of the liabilities (with --balance-sheet)"},
        {"--result", "medDre", "statement type of the result statement (with --balance-sheet)"},
        {"--expenses", "medDespesas", "statement type of the expense detail (with --balance-sheet)"},
        {"--accounting-month", "depDtContab", "accounting month, MM/YYYY, replacing the current month"},
        {"--file", "edtNmArquivo", "name of the declaration file"},
    };
    return fields;
}

ParamValue parseParam(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        throw UsageError("'" + std::string(text) + "' is not FIELD=VALUE");
    }
    // Cut at the first '=': STCLASSE=A=B gives the value "A=B", and STCLASSE= an empty one.
    ParamValue param{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)), 0, {}, {}};
    const auto position = recordPosition(param.field);
    if (!position) {
        throw UsageError(param.field + " is not a parameter field (" + parameterNames() + ")");
    }
    param.recordPosition = *position;
    for (const ParamEdit& edit : ParamEdits) {
        if (edit.field == param.field) {
            param.control = edit.control;
            return param;
        }
    }
    const auto& lists = codeLists();
    // The search result is dereferenced directly: a parameter that is not in ParamEdits must have
    // a list in codeLists().
    const CodeList& list = **std::find_if(lists.begin(), lists.end(),
                                          [&](const CodeList* l) { return l->field == param.field; });
    param.control = list.control;
    param.item = itemFor(list, param.value);
    // Tests for presence, so item 0 is accepted.
    if (!param.item) {
        throw UsageError(param.field + ": '" + param.value + "' selects no item of " +
                         std::string(list.control) + " (codes " + itemCodes(list) + ")");
    }
    return param;
}

} // namespace dimesc::host
