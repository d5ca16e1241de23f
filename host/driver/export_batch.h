#pragma once
// `dimesc-host export-batch LIST.csv`: one export per row of a CSV file, each as `export` would do it on a
// fresh export screen, one after the other. The columns are the export options without their dashes
// (`balance-sheet` is S or empty), `today`, and `param.FIELD` for a --param; an empty cell is an option
// not given. A row that fails does not stop the others.
//
// Progress goes to standard error (a bar on a terminal, else one line per row); the summary goes to
// standard output, one tab-separated line per row: number, company, registration, ok|erro, and the
// file's full path or the message.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/driver/csv_table.h"
#include "host/driver/export_driver.h"
#include "host/driver/export_request.h"
#include "platform/ui/basics.h"

namespace dimesc::host {

class HostSession;
class CliServices;

// One row of the list, read: what to export, or why it cannot be.
struct BatchRow {
    int number = 0; // 1 is the first row after the header
    std::string company;
    std::string registration;
    ExportRequest request;
    std::optional<ui::CalendarDate> today;
    std::string problem; // a bad value, naming the row and the column; empty when the row is good
};

// Reads the rows. Raises UsageError for an unknown or repeated column, naming it.
std::vector<BatchRow> readBatchRows(const CsvTable& table);

struct BatchResult {
    int number = 0;
    std::string company;
    std::string registration;
    bool ok = false;
    std::string pathOrMessage;
};

// One row on a fresh export screen, opened through `openModule`: the screen is closed afterwards, and
// the clock follows the row's `today` (the system's date when it has none).
BatchResult runBatchRow(const OpenScreen& openModule, CliServices& services, const BatchRow& row);

// Runs every row; `progress` is standard error, `terminal` whether it is one.
std::vector<BatchResult> runBatch(HostSession& session, CliServices& services,
                                  const std::vector<BatchRow>& rows, std::ostream& progress, bool terminal);

void writeSummary(std::ostream& out, const std::vector<BatchResult>& results);

// Reads and checks the list file (`-`: standard input) before anything starts. Raises UsageError when it
// cannot be read or parsed, or has an unknown column.
std::vector<BatchRow> loadBatch(const std::string& listFile);

// Runs the rows and writes the summary to `out`; gives the exit status (0 all ok, 1 any failed, or the
// interruption's status).
int runExportBatch(HostSession& session, CliServices& services, const std::vector<BatchRow>& rows,
                   std::ostream& out, std::ostream& progress, bool terminal);

} // namespace dimesc::host
