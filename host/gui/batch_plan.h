#pragma once
// What the batch window exports: the companies and registrations of a tax as the shared tables hold
// them, the file name each one gets from a pattern, and the rows `export-batch` would read for them,
// so that every row runs exactly as a row of a list does.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/driver/export_batch.h"
#include "platform/ui/basics.h"

namespace dimesc::gui {

// A request the window cannot turn into rows; the text says what to change.
class BatchRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TaxChoice {
    std::string code;
    std::string name;
    std::string body; // the collecting body: E state, M municipal, F federal, blank none
};

// Every tax of the shared table, by code.
std::vector<TaxChoice> taxChoices();

struct BatchTarget {
    std::string company;
    std::string companyName;
    std::string registration; // empty for a tax that asks for none
};

// The companies with their registrations for a tax of that collecting body, the way the export
// screen asks for them: municipal ones for M, none for F or a blank body, state ones otherwise.
std::vector<BatchTarget> batchTargets(const std::string& body);

// What every row shares, as typed in the window.
struct BatchSettings {
    std::string tax;
    std::string from; // MM/AAAA
    std::string to;   // MM/AAAA
    std::string book;
    bool balanceSheet = false;
    std::string asset;
    std::string liabilities;
    std::string result;
    std::string expenses;
    std::string accountingMonth;
    std::string filePattern;
    std::optional<ui::CalendarDate> today; // none: the system's date
};

// The characters a declaration's name may have: the size of the export screen's file name field.
std::size_t fileNameLimit();
inline constexpr const char* DefaultFilePattern = "D{EMPRESA}{MMAA}.TXT";

// The name the pattern gives a target: {EMPRESA} the company code, {INSCRICAO} the registration,
// {MM}, {AA}, {AAAA} and {MMAA} the final month. Raises BatchRefused for a field it does not know or
// an unclosed brace, and, when the pattern uses the month, for a final month not in MM/AAAA.
std::string fileNameFor(const std::string& pattern, const BatchTarget& target, const std::string& finalMonth);

// One row per target, as export-batch reads them from a list. Raises BatchRefused when there is no
// target, when the period is not MM/AAAA, when a name would not fit in fileNameLimit() characters or two
// targets would share one.
std::vector<host::BatchRow> planBatch(const BatchSettings& settings, const std::vector<BatchTarget>& targets);

} // namespace dimesc::gui
