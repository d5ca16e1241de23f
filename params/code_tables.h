#pragma once
// The parameter record's code lists and the rules that turn a stored code into a list selection (load)
// and a selection back into a stored code (save).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dimesc {

struct CodeList {
    std::string_view control;       // the drop-down list of the parameters screen
    std::string_view label;         // its caption
    std::string_view field;         // the record field it is stored in
    std::vector<std::string> items; // "code - description", shown and handed over exactly as they stand
};

// The nine one-character lists in record order, then the activity type.
const CodeList& cbbTipoDeclaracaoList();
const CodeList& cbbRegimeList();
const CodeList& cbbConsolidadaList();
const CodeList& cbbCentralizadaList();
const CodeList& cbbMovimentoList();
const CodeList& cbbTributarioList();
const CodeList& cbbEscContabilList();
const CodeList& cbbIncentivoFiscalList();
const CodeList& cbbInventarioList();
const CodeList& cbbTpAtividadeList();

// The ten lists above, in their order.
inline constexpr std::size_t CodeListCount = 10;
const std::array<const CodeList*, CodeListCount>& codeLists();

// Load of a one-character list: the item whose code is the stored text's first character, if any.
std::optional<int> itemForStoredCode(const CodeList& list, const std::string& stored);

// Load of the activity type: the stored text read as a whole number selects by value (1, 01 and 001
// alike). Blank selects nothing; a text that is no whole number raises the conversion error.
std::optional<int> itemForStoredActivity(const std::string& stored);

// Save: the first character of a one-character list's item, the first three of an activity item.
std::string storedCodeOfItem(const std::string& itemText);
std::string storedActivityOfItem(const std::string& itemText);

} // namespace dimesc
