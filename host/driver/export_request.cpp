/*
 * Turns what the user gave for an export into checked values, before a screen sees them. A table
 * built once describes the export screen's fields; the lookups hand out pointers into it, and the
 * checks read a value's form and size limit from it and raise UsageError with a Portuguese
 * message. Parameters take another path: parseParam splits FIELD=VALUE, finds the field's place in
 * the record and resolves it to an edit or to an item of a code list. sortRequest then relies on
 * both kinds of position, table and record, to order a request.
 */
#include "host/driver/export_request.h"

#include <algorithm>
#include <array>

#include "contracts/rdm_dime_sc.h"
#include "host/core/host_errors.h"
#include "params/code_tables.h"
#include "platform/data/variant.h"
#include "platform/library/utils.h"
#include "platform/text/utf8.h"
#include "platform/ui/utf8.h"

namespace dimesc::host {

namespace {

namespace p = contract::param;

// The two parameters the screen keeps in edits; the other ten are its code lists.
struct ParamEdit {
    std::string_view field;
    std::string_view control;
    std::string_view label;
};
constexpr std::array<ParamEdit, 2> ParamEdits{{{p::STCLASSE, "edtClasVenc", "Classe de Vencimento"},
                                               {p::STNUMTRAB, "edtNmTrab", "Número de trabalhadores"}}};
// The edits take digits only, as many as they hold.
constexpr std::size_t ParamEditDigits = 5;

// Null for a field that no list holds, such as the two in ParamEdits. parseParam dereferences the
// result, so a record field from index 2 on needs either a ParamEdits entry or a list.
const CodeList* codeListOfField(std::string_view field) {
    for (const CodeList* list : codeLists()) {
        if (list->field == field) {
            return list;
        }
    }
    return nullptr;
}

// Position of a parameter field in the record, or none for a field that is no parameter.
std::optional<std::size_t> recordPosition(std::string_view field) {
    // The first two entries of the record are not accepted as parameters, so naming one gets the
    // same error as an unknown name. The index counts from the start of the record: the first
    // parameter has position 2, not 0. parameterNames and paramListing start at the same index and
    // must change with it.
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

// Gives the index of the item that a stored code selects, or none. The activity list has its own
// load rule and is recognised by address, so codeLists() must point to the very object
// cbbTpAtividadeList() returns; a copy would take the general rule.
std::optional<int> itemFor(const CodeList& list, const std::string& value) {
    if (&list != &cbbTpAtividadeList()) {
        return itemForStoredCode(list, value);
    }
    try {
        return itemForStoredActivity(value);
    } catch (const lib::EConvertError&) {
        // A value that does not convert counts as selecting no item, so parseParam answers with
        // the list of accepted codes instead of letting the conversion error out.
        return std::nullopt;
    }
}

// The code is the text before the first space: "2 - Abc" gives "2". An item without a space is
// returned whole.
std::string itemCode(const std::string& item) {
    return item.substr(0, item.find(' '));
}

std::string itemCodes(const CodeList& list) {
    std::string codes;
    for (const std::string& item : list.items) {
        codes += (codes.empty() ? "" : ", ") + itemCode(item);
    }
    return codes;
}

// Empty text is refused, which is what makes an empty code, month part or edit parameter an error.
// Signs and spaces fail too, so a caller may pass a short result to std::stoi.
bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

// The order of the entries is data: sortRequest sorts by it. FieldValue keeps pointers into this
// vector, so it must stay static and unchanged after it is built. The initialisers are positional;
// the empty braces in the statement entries skip whenDisabled and needs to reach onlyWith.
const std::vector<ExportField>& exportFields() {
    static const std::vector<ExportField> fields{
        {"--tax", "medCdImposto", "o código do imposto", "código do imposto, até 2 dígitos (01)",
         ValueForm::Digits, 2},
        {"--company", "medCdEmpresa", "o código da empresa", "código da empresa, até 2 dígitos (01)",
         ValueForm::Digits, 2},
        {"--registration", "edtNrInscricao", "a inscrição",
         "inscrição estadual ou municipal, até 16 caracteres", ValueForm::Text, 16,
         "este imposto não pede inscrição", "--tax"},
        {"--from", "depMesInicial", "o mês inicial", "mês inicial, MM/AAAA (01/2009)", ValueForm::Month},
        {"--to", "depMesFinal", "o mês final", "mês final, MM/AAAA (03/2009)", ValueForm::Month},
        {"--book", "medCdLivroMag", "o código do livro magnético",
         "código do livro magnético, até 10 dígitos", ValueForm::Digits, 10},
        {"--asset",
         "medAtivo",
         "o tipo de demonstrativo do ativo",
         "tipo de demonstrativo do ativo, até 2 dígitos (com --balance-sheet)",
         ValueForm::Digits,
         2,
         {},
         {},
         BalanceSheetOption},
        {"--liabilities",
         "medPassivo",
         "o tipo de demonstrativo do passivo",
         "tipo de demonstrativo do passivo, até 2 dígitos (com --balance-sheet)",
         ValueForm::Digits,
         2,
         {},
         {},
         BalanceSheetOption},
        {"--result",
         "medDre",
         "o tipo de demonstrativo do resultado",
         "tipo de demonstrativo do resultado, até 2 dígitos (com --balance-sheet)",
         ValueForm::Digits,
         2,
         {},
         {},
         BalanceSheetOption},
        {"--expenses",
         "medDespesas",
         "o tipo de demonstrativo das despesas",
         "tipo de demonstrativo das despesas, até 2 dígitos (com --balance-sheet)",
         ValueForm::Digits,
         2,
         {},
         {},
         BalanceSheetOption},
        {"--accounting-month",
         "depDtContab",
         "o mês contábil",
         "mês contábil, MM/AAAA, no lugar do mês corrente (com --balance-sheet)",
         ValueForm::Month,
         0,
         {},
         {},
         BalanceSheetOption},
        {"--file", "edtNmArquivo", "o nome do arquivo", "nome do arquivo da declaração, até 16 caracteres",
         ValueForm::Text, 16},
    };
    return fields;
}

const ExportField* exportFieldOfControl(std::string_view control) {
    for (const ExportField& field : exportFields()) {
        if (field.control == control) {
            return &field;
        }
    }
    return nullptr;
}

const ExportField* exportFieldOfOption(std::string_view option) {
    for (const ExportField& field : exportFields()) {
        if (field.option == option) {
            return &field;
        }
    }
    return nullptr;
}

bool isMonth(const std::string& text) {
    // The length is tested first, so that the index and both substr calls stay in range. "1/2009"
    // fails here with six characters; "13/2009" passes and is refused by the month range below.
    // The year may be any four digits.
    if (text.size() != 7 || text[2] != '/' || !allDigits(text.substr(0, 2)) || !allDigits(text.substr(3))) {
        return false;
    }
    const int month = std::stoi(text.substr(0, 2));
    return month >= 1 && month <= 12;
}

std::string valueLabel(const ExportField& field) {
    switch (field.form) {
    case ValueForm::Digits:
        return "CÓDIGO";
    case ValueForm::Month:
        return "MM/AAAA";
    case ValueForm::Text:
        break;
    }
    // Two fields have the Text form, and only the file name gets its own label.
    return field.option == "--file" ? "NOME" : "TEXTO";
}

void checkFieldValue(const ExportField& field, const std::string& value) {
    // Bytes of another encoding (a Latin-1 terminal or script) are not repeated back: they would not
    // show as written.
    if (!text::isValidUtf8(value)) {
        throw UsageError(std::string(field.what) +
                         " não está em UTF-8 (a codificação do terminal ou do script é outra, talvez "
                         "Latin-1); escreva-o em UTF-8.");
    }
    const std::string given = " (recebido '" + value + "').";
    switch (field.form) {
    case ValueForm::Digits:
        // With size 2, "1" and "01" pass, while "001" and the empty text are refused. Leading
        // zeros count towards the limit.
        if (!allDigits(value) || value.size() > field.size) {
            throw UsageError(std::string(field.what) + " tem até " + plural(field.size, "dígito", "dígitos") +
                             ", só algarismos" + given);
        }
        return;
    case ValueForm::Month:
        if (!isMonth(value)) {
            throw UsageError(std::string(field.what) + " é escrito MM/AAAA, por exemplo 01/2009" + given);
        }
        return;
    case ValueForm::Text:
        // Counts code points, not bytes, so accented letters take one place each: "ção" is 3
        // characters in 5 bytes. Empty text passes.
        if (ui::codePointCount(value) > field.size) {
            throw UsageError(std::string(field.what) + " tem no máximo " +
                             plural(field.size, "caractere", "caracteres") + given);
        }
        return;
    }
}

ui::CalendarDate calendarDate(const std::string& isoDate) {
    const data::Date date = data::Date::fromIso(isoDate);
    return ui::CalendarDate{date.year, date.month, date.day};
}

void checkTodayValue(const std::string& value) {
    // The size test comes first and guards the indexing after it. Parts need their full width:
    // "2009-4-15" has nine characters and is refused.
    const bool shaped = value.size() == 10 && value[4] == '-' && value[7] == '-' &&
                        allDigits(value.substr(0, 4)) && allDigits(value.substr(5, 2)) &&
                        allDigits(value.substr(8, 2));
    bool valid = false;
    if (shaped) {
        // "2009-02-30" has the right shape, so the calendar decides here. A raised
        // invalid_argument leaves valid false and ends in the same message as a bad shape.
        try {
            valid = data::Date::fromIso(value).isValid();
        } catch (const std::invalid_argument&) {
        }
    }
    if (!valid) {
        throw UsageError("a data é escrita AAAA-MM-DD, por exemplo 2009-04-15 (recebido '" + value + "').");
    }
}

ParamValue parseParam(std::string_view text) {
    // Splits at the first equals sign, so a later one belongs to the value. Neither side is
    // trimmed, and the field name must match the record's exactly.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        throw UsageError("o parâmetro é escrito CAMPO=VALOR, por exemplo STTIPOREGIME=2 (recebido '" +
                         std::string(text) + "'); os campos e valores: dimesc-host export --list-params.");
    }
    ParamValue param{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)), 0, {}, {}};
    const auto position = recordPosition(param.field);
    if (!position) {
        throw UsageError(param.field + " não é um campo de parâmetro (" + parameterNames() +
                         "); os campos e valores: dimesc-host export --list-params.");
    }
    param.recordPosition = *position;
    // Edits are settled before the list lookup, which would find no list for them. They return
    // with item empty, the sign that the value is typed as text.
    for (const ParamEdit& edit : ParamEdits) {
        if (edit.field == param.field) {
            param.control = edit.control;
            if (!allDigits(param.value) || param.value.size() > ParamEditDigits) {
                throw UsageError(param.field + " tem até " + std::to_string(ParamEditDigits) +
                                 " dígitos, só algarismos (recebido '" + param.value + "').");
            }
            return param;
        }
    }
    const CodeList& list = *codeListOfField(param.field);
    param.control = list.control;
    param.item = itemFor(list, param.value);
    // Tests whether an item was found, not its index: item 0 is a valid choice.
    if (!param.item) {
        throw UsageError(param.field + " não aceita '" + param.value + "'; os valores são " +
                         itemCodes(list) + " (dimesc-host export --list-params).");
    }
    return param;
}

bool isParamField(std::string_view field) {
    return recordPosition(field).has_value();
}

std::string_view paramFieldOfControl(std::string_view control) {
    for (const ParamEdit& edit : ParamEdits) {
        if (edit.control == control) {
            return edit.field;
        }
    }
    for (const CodeList* list : codeLists()) {
        if (list->control == control) {
            return list->field;
        }
    }
    return {};
}

std::string paramListing() {
    std::string out = "Parâmetros da tela Parâmetros Gerais, dados com --param CAMPO=VALOR:\n";
    for (std::size_t i = 2; i < p::Record.size(); ++i) {
        const std::string_view field = p::Record[i].name;
        if (const CodeList* list = codeListOfField(field)) {
            out += "\n" + std::string(field) + " (" + std::string(list->label) + ")\n";
            for (const std::string& item : list->items) {
                // Items need the " - " separator, since the description starts three characters
                // after its beginning: "2 - Abc" is listed as "2  Abc".
                out += "  " + itemCode(item) + "  " + lib::Trim(item.substr(item.find(" - ") + 3)) + "\n";
            }
            continue;
        }
        for (const ParamEdit& edit : ParamEdits) {
            if (edit.field == field) {
                out += "\n" + std::string(field) + " (" + std::string(edit.label) + ")\n  até " +
                       std::to_string(ParamEditDigits) + " dígitos\n";
            }
        }
    }
    return out;
}

// Both sorts are stable, so values given twice for one field keep the order they were given in.
void sortRequest(ExportRequest& request) {
    const auto& fields = exportFields();
    std::stable_sort(request.fields.begin(), request.fields.end(),
                     [&](const FieldValue& a, const FieldValue& b) {
                         // Subtracting pointers gives the table index, so field must be non-null
                         // and point into exportFields(), not to a copy. With --to (index 4) given
                         // before --tax (index 0), --tax comes out first.
                         return a.field - fields.data() < b.field - fields.data();
                     });
    std::stable_sort(
        request.params.begin(), request.params.end(),
        [](const ParamValue& a, const ParamValue& b) { return a.recordPosition < b.recordPosition; });
}

} // namespace dimesc::host
