/*
 * Reads a list into one request per row and runs the rows one after the other on the same services
 * and clock. A fault in the header raises UsageError before anything runs, while a fault in a cell
 * stays in its row as a problem and later becomes that row's failed result. Because rows share
 * state, each run first resets the services and the clock, and closes the export screen at the
 * end. Results keep the list's order; progress is written as rows go by and the summary after the
 * last one.
 */
#include "host/driver/export_batch.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "host/core/host_errors.h"
#include "host/core/host_session.h"
#include "host/driver/cli_services.h"
#include "host/driver/export_driver.h"
#include "platform/library/interruption.h"
#include "platform/text/utf8.h"
#include "platform/ui/application.h"
#include "platform/ui/gestures.h"

namespace dimesc::host {

namespace {

constexpr std::string_view ParamPrefix = "param.";
constexpr std::string_view BalanceSheetColumn = "balance-sheet";
constexpr std::string_view TodayColumn = "today";

// What a column of the list gives.
struct Column {
    // columnOf fills one of these four. takeCell tests field, balanceSheet and today, and takes
    // what is left as a param. The pointer refers to an entry of exportFields(), which must stay
    // in place as long as the columns are used.
    const ExportField* field = nullptr; // an export option
    std::string param;                  // param.FIELD
    bool balanceSheet = false;
    bool today = false;
};

std::string knownColumns() {
    std::string names;
    for (const ExportField& field : exportFields()) {
        // substr(2) drops the two dashes. Each name brings its own ", ", so the fixed ending can
        // follow directly.
        names += std::string(field.option.substr(2)) + ", ";
    }
    return names + "balance-sheet, today e param.CAMPO";
}

// Names must match exactly, capitals and spaces included. A header name that matches nothing
// raises UsageError, so a misspelt column is never silently ignored.
Column columnOf(const std::string& name) {
    Column column;
    if (name == BalanceSheetColumn) {
        column.balanceSheet = true;
        return column;
    }
    if (name == TodayColumn) {
        column.today = true;
        return column;
    }
    if (name.starts_with(ParamPrefix)) {
        column.param = name.substr(ParamPrefix.size());
        // The field's name is checked here, once for the whole list; its values are checked row by
        // row in takeCell.
        if (!isParamField(column.param)) {
            throw UsageError(
                "coluna desconhecida '" + name + "': " + column.param +
                " não é um campo de parâmetro; os campos e valores: dimesc-host export --list-params.");
        }
        return column;
    }
    for (const ExportField& field : exportFields()) {
        if (field.option.substr(2) == name) {
            column.field = &field;
            return column;
        }
    }
    throw UsageError("coluna desconhecida '" + name + "'; as colunas são " + knownColumns() + ".");
}

std::vector<Column> columnsOf(const std::vector<std::string>& header) {
    std::vector<Column> columns;
    for (std::size_t i = 0; i < header.size(); ++i) {
        // Compares with the names to the left, so the error comes at the second occurrence. Past
        // this point a column can give a row one value at most.
        for (std::size_t j = 0; j < i; ++j) {
            if (header[j] == header[i]) {
                throw UsageError("a coluna '" + header[i] + "' aparece duas vezes no cabeçalho.");
            }
        }
        columns.push_back(columnOf(header[i]));
    }
    return columns;
}

// Expects a value that is not empty, as readRow skips empty cells. A UsageError from here is
// caught there and becomes the row's problem.
void takeCell(const Column& column, const std::string& value, BatchRow& row) {
    if (column.field != nullptr) {
        checkFieldValue(*column.field, value);
        row.request.fields.push_back({column.field, value});
    } else if (column.balanceSheet) {
        // Just the capital S ticks the box; "s" or "N" is refused, not read as no.
        if (value != "S") {
            throw UsageError(
                "escreva S para marcar o balanço patrimonial, ou deixe a célula vazia (recebido '" + value +
                "').");
        }
        row.request.balanceSheet = true;
    } else if (column.today) {
        // Checked first, so that calendarDate is given a value that has passed.
        checkTodayValue(value);
        row.today = calendarDate(value);
    } else {
        // The cell is put back into the form FIELD=VALUE that parseParam reads.
        row.request.params.push_back(parseParam(column.param + "=" + value));
    }
}

BatchRow readRow(const std::vector<std::string>& header, const std::vector<Column>& columns,
                 const CsvRecord& record, int number) {
    BatchRow row;
    row.number = number;
    // Makes the driver's messages speak of columns and cells instead of command-line options.
    row.request.fromList = true;
    // Done before any check, so that a bad row still shows its company and registration in the
    // summary. Both bounds are needed because the record may be shorter or longer than the header.
    for (std::size_t i = 0; i < header.size() && i < record.fields.size(); ++i) {
        if (header[i] == "company") {
            row.company = record.fields[i];
        } else if (header[i] == "registration") {
            row.registration = record.fields[i];
        }
    }
    const std::string where = "linha " + std::to_string(number) + " da lista";
    // A separator typed without quotes would shift the values after it into the wrong columns, so
    // a row of 4 cells under 5 names is refused whole.
    if (record.fields.size() != header.size()) {
        row.problem = where + ": tem " + std::to_string(record.fields.size()) + " colunas; o cabeçalho tem " +
                      std::to_string(header.size()) + ".";
        return row;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (record.fields[i].empty()) {
            continue;
        }
        try {
            takeCell(columns[i], record.fields[i], row);
        } catch (const UsageError& error) {
            // The first bad cell ends the row. Its request may be half filled by then, but
            // runBatchRow does not run a row that has a problem.
            row.problem = where + ", coluna " + header[i] + ": " + error.what();
            return row;
        }
    }
    sortRequest(row.request);
    return row;
}

std::string clockText(std::chrono::seconds seconds) {
    const auto twoDigits = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    // Minutes are not split into hours: 125 seconds give 02:05 and 3700 give 61:40. A negative
    // time counts as zero.
    const long long total = std::max<long long>(0, seconds.count());
    return twoDigits(total / 60) + ":" + twoDigits(total % 60);
}

// Progress on standard error: a bar redrawn in place on a terminal, one line per finished row otherwise.
class Progress {
  public:
    Progress(std::ostream& out, bool terminal, std::size_t total)
        : out_(out), terminal_(terminal), total_(total), start_(std::chrono::steady_clock::now()) {}

    void starting(std::size_t done, const BatchRow& row) {
        if (terminal_) {
            draw(done, "empresa " + text::escapeControls(row.company));
        }
    }

    void finished(std::size_t done, const BatchResult& result) {
        if (terminal_) {
            draw(done, "empresa " + text::escapeControls(result.company));
            // After the last row the bar is wiped, so that what follows starts on an empty line.
            if (done == total_) {
                out_ << "\r\033[K" << std::flush;
            }
            return;
        }
        out_ << "linha " << result.number << " de " << total_ << ", empresa "
             << text::escapeControls(result.company) << ": " << (result.ok ? "ok" : "erro") << std::endl;
    }

  private:
    void draw(std::size_t done, const std::string& current) {
        constexpr std::size_t Width = 24;
        // Whole-number division: 5 of 20 rows give 5 * 24 / 20 = 6 marks. An empty list shows a
        // full bar and avoids dividing by zero.
        const std::size_t filled = total_ == 0 ? Width : done * Width / total_;
        std::string left = "--:--";
        // The time left is the average per finished row times the rows to go: 2 of 6 done in 30
        // seconds give 30 * 4 / 2 = 60, shown as 01:00. With nothing done there is no average yet.
        if (done > 0) {
            const auto elapsed = std::chrono::steady_clock::now() - start_;
            left =
                clockText(std::chrono::duration_cast<std::chrono::seconds>(elapsed * (total_ - done) / done));
        }
        // \r goes back to the start of the line and \033[K clears it, so a shorter text leaves no
        // tail of a longer one.
        out_ << "\r\033[K[" << std::string(filled, '#') << std::string(Width - filled, '.') << "] " << done
             << "/" << total_ << "  " << current << "  faltam " << left << std::flush;
    }

    std::ostream& out_;
    bool terminal_;
    std::size_t total_;
    std::chrono::steady_clock::time_point start_;
};

// Closes the export screen a row opened, so the next row starts on a fresh one.
void closeExportScreen() {
    // A row can fail before its screen opens, so there may be nothing to close.
    if (ui::TForm* screen = findForm(ExportScreenName); screen != nullptr && screen->Visible()) {
        ui::gesture::closeForm(*screen);
    }
}

// A tab or a line break inside a message would break the summary's columns; any other control
// character, which a list's cell may carry, is shown escaped instead of reaching the terminal.
std::string oneCell(std::string cell) {
    // The replacing comes before the escaping, so a tab ends up as a space and not as an escape.
    for (char& ch : cell) {
        if (ch == '\t' || ch == '\n' || ch == '\r') {
            ch = ' ';
        }
    }
    return text::escapeControls(cell);
}

} // namespace

BatchResult runBatchRow(const OpenScreen& openModule, CliServices& services, const BatchRow& row) {
    // Starts as a failure with the row's problem as its message. For a bad row that is already the
    // whole result, and neither clock nor screen is touched.
    BatchResult result{row.number, row.company, row.registration, false, row.problem};
    if (!row.problem.empty()) {
        return result;
    }
    // Without this a failure of the row before would still make failed() true and end this row at
    // once.
    services.startRun();
    if (row.today) {
        // The clock belongs to the application and keeps its setting between rows. The other
        // branch is needed so that a row without a date does not inherit the one before it.
        ui::Application().clock().setToday(*row.today);
    } else {
        ui::Application().clock().useSystemDate();
    }
    int status = exit_status::Failure;
    try {
        status = runExport(openModule, services, row.request);
    } catch (const std::exception& error) {
        // The exception's text becomes the last line written, where the result picks it up below;
        // status keeps Failure and the batch goes on.
        services.note(error.what());
    }
    closeExportScreen();
    // Both are asked for: a good status and a file put in place. startRun() emptied the path, so
    // one found here is this row's.
    result.ok = status == exit_status::Success && !services.writtenFile().empty();
    result.pathOrMessage = result.ok ? services.writtenFile() : services.lastText();
    if (!result.ok && result.pathOrMessage.empty()) {
        result.pathOrMessage = "a exportação terminou sem mensagem (status " + std::to_string(status) + ").";
    }
    return result;
}

std::vector<BatchRow> readBatchRows(const CsvTable& table) {
    // Done once and before the rows, so a bad header is reported even for a list without rows.
    const std::vector<Column> columns = columnsOf(table.header);
    std::vector<BatchRow> rows;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        // Counts records and not lines of the file: blank lines and cells with line breaks make
        // the two differ.
        rows.push_back(readRow(table.header, columns, table.rows[i], static_cast<int>(i) + 1));
    }
    return rows;
}

std::vector<BatchRow> loadBatch(const std::string& listFile) {
    const bool standardInput = listFile == "-";
    std::ifstream file;
    if (!standardInput) {
        // Binary keeps the bytes as they are, since parseCsv itself deals with CR LF and the
        // encoding. An empty file gives an empty text, which parseCsv refuses.
        file.open(listFile, std::ios::binary);
        if (!file) {
            throw UsageError("não foi possível ler a lista '" + listFile +
                             "'; confira o nome e a permissão do arquivo.");
        }
    }
    std::ostringstream text;
    text << (standardInput ? std::cin.rdbuf() : file.rdbuf());
    try {
        return readBatchRows(parseCsv(text.str()));
    } catch (const UsageError& error) {
        // The message may repeat a column's name as the list has it.
        throw UsageError((standardInput ? std::string("lista na entrada padrão") : listFile) + ": " +
                         text::escapeControls(error.what()));
    }
}

std::vector<BatchResult> runBatch(HostSession& session, CliServices& services,
                                  const std::vector<BatchRow>& rows, std::ostream& progress, bool terminal) {
    std::vector<BatchResult> results;
    Progress bar(progress, terminal, rows.size());
    for (const BatchRow& row : rows) {
        // Looked at before each row: the rows not yet started get no result, and those finished
        // keep theirs.
        if (lib::interruptionSignal() != 0) {
            break;
        }
        bar.starting(results.size(), row);
        results.push_back(runBatchRow([&session] { return session.openModule(); }, services, row));
        bar.finished(results.size(), results.back());
    }
    return results;
}

void writeSummary(std::ostream& out, const std::vector<BatchResult>& results) {
    for (const BatchResult& result : results) {
        out << result.number << '\t' << oneCell(result.company) << '\t' << oneCell(result.registration)
            << '\t' << (result.ok ? "ok" : "erro") << '\t' << oneCell(result.pathOrMessage) << '\n';
    }
    out << std::flush;
}

int runExportBatch(HostSession& session, CliServices& services, const std::vector<BatchRow>& rows,
                   std::ostream& out, std::ostream& progress, bool terminal) {
    const std::vector<BatchResult> results = runBatch(session, services, rows, progress, terminal);
    writeSummary(out, results);
    for (const BatchResult& result : results) {
        if (!result.ok) {
            return exit_status::Message;
        }
    }
    // Fewer results than rows means the loop stopped early, which is not a success even if each
    // result is ok.
    return results.size() == rows.size() ? exit_status::Success : exit_status::Message;
}

} // namespace dimesc::host
