/*
 * Reads the taxes and companies from the database and turns chosen companies into export rows. The
 * queries go through readAll, and the collecting body of a tax decides which registrations come
 * with the companies. planBatch checks the settings, names each target's file with fileNameFor,
 * refuses names that are too long or shared, and lays the result out as an in-memory table for
 * host::readBatchRows. Targets and names are matched by index on that path, and a request that
 * fails these checks ends in BatchRefused.
 */
#include "host/gui/batch_plan.h"

#include <map>

#include "host/driver/csv_table.h"
#include "platform/data/variant.h"
#include "platform/db/database_module.h"
#include "platform/db/query.h"
#include "platform/ui/utf8.h"

namespace dimesc::gui {

namespace {

// Reads every row of a fixed statement (no outside text reaches the SQL).
template <class Row> std::vector<Row> readAll(std::vector<std::string> sql, Row (*rowOf)(db::TADOIBQuery&)) {
    // rowOf gets the open query standing on the current record, so it may only read fields; moving
    // the cursor there would make the loop skip rows. No records give an empty vector.
    db::TADOIBQuery query;
    query.setSQL(std::move(sql));
    query.bind(db::dtmDBGeral());
    query.setLockType(db::ltReadOnly);
    query.Open();
    std::vector<Row> rows;
    for (query.First(); !query.Eof(); query.Next()) {
        rows.push_back(rowOf(query));
    }
    return rows;
}

std::string text(db::TADOIBQuery& query, const char* field) {
    return query.FieldByName(field).AsString();
}

TaxChoice taxOf(db::TADOIBQuery& query) {
    return {text(query, "CDIMPOSTONFE"), text(query, "SGIMPOSTONFE"), text(query, "IDORGARRECADNFE")};
}

// Filled by position into three strings, so a swapped pair would still compile. Each SELECT of
// batchTargets has to name its third column CDINSCRICAO for this lookup.
BatchTarget targetOf(db::TADOIBQuery& query) {
    return {text(query, "CDEMPRESA"), text(query, "NMEMPRESA"), text(query, "CDINSCRICAO")};
}

std::string fieldValue(const std::string& field, const BatchTarget& target, const std::string& finalMonth) {
    if (field == "EMPRESA") {
        return target.company;
    }
    if (field == "INSCRICAO") {
        return target.registration;
    }
    const bool month = field == "MM" || field == "AA" || field == "AAAA" || field == "MMAA";
    // Unknown fields are refused before the month is looked at, and a pattern with only {EMPRESA}
    // or {INSCRICAO} never needs a month.
    if (!month) {
        throw BatchRefused("O padrão do nome do arquivo tem o campo {" + field +
                           "}, que não existe; use {EMPRESA}, {INSCRICAO}, {MM}, {AA}, {AAAA} ou {MMAA}.");
    }
    if (!host::isMonth(finalMonth)) {
        throw BatchRefused(
            "Informe o mês final da referência (MM/AAAA): o padrão do nome do arquivo usa o mês.");
    }
    // isMonth has settled the MM/AAAA form, so fixed positions will do: 03/2009 gives MM 03, AAAA
    // 2009, AA 09 and MMAA 0309.
    const std::string mm = finalMonth.substr(0, 2);
    const std::string yyyy = finalMonth.substr(3);
    if (field == "MM") {
        return mm;
    }
    if (field == "AAAA") {
        return yyyy;
    }
    return field == "AA" ? yyyy.substr(2) : mm + yyyy.substr(2);
}

std::string whose(const BatchTarget& target) {
    return "empresa " + target.company +
           (target.registration.empty() ? std::string() : ", inscrição " + target.registration);
}

// The list export-batch would read: one column per export option the window fills.
host::CsvTable listOf(const BatchSettings& settings, const std::vector<BatchTarget>& targets,
                      const std::vector<std::string>& names) {
    host::CsvTable table;
    // The header and the rows below hold the same fourteen columns in the same order; a column
    // added to one needs its value at the same place in the other.
    table.header = {"tax",      "company",          "registration", "from",        "to",
                    "book",     "balance-sheet",    "asset",        "liabilities", "result",
                    "expenses", "accounting-month", "file",         "today"};
    const std::string today =
        settings.today ? data::Date{settings.today->year, settings.today->month, settings.today->day}.iso()
                       : std::string();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const BatchTarget& target = targets[i];
        // The window keeps the text of its disabled statement edits, so without the balance sheet
        // these columns are blanked here.
        const auto ifBalanceSheet = [&](const std::string& value) {
            return settings.balanceSheet ? value : std::string();
        };
        table.rows.push_back(
            {static_cast<int>(i) + 2,
             {settings.tax, target.company, target.registration, settings.from, settings.to, settings.book,
              settings.balanceSheet ? "S" : "", ifBalanceSheet(settings.asset),
              ifBalanceSheet(settings.liabilities), ifBalanceSheet(settings.result),
              ifBalanceSheet(settings.expenses), ifBalanceSheet(settings.accountingMonth), names[i], today}});
    }
    return table;
}

} // namespace

std::size_t fileNameLimit() {
    return host::exportFieldOfOption("--file")->size;
}

std::vector<TaxChoice> taxChoices() {
    return readAll<TaxChoice>(
        {"SELECT CDIMPOSTONFE, SGIMPOSTONFE, IDORGARRECADNFE", "FROM IMPOSTONFE", "ORDER BY CDIMPOSTONFE"},
        taxOf);
}

std::vector<BatchTarget> batchTargets(const std::string& body) {
    if (body.empty() || body == "F") {
        // One row per company; the constant column is there because targetOf reads CDINSCRICAO
        // from every query.
        return readAll<BatchTarget>(
            {"SELECT CDEMPRESA, NMEMPRESA, '' AS CDINSCRICAO", "FROM EMPRESA", "ORDER BY CDEMPRESA"},
            targetOf);
    }
    if (body == "M") {
        // The inner join gives a company with two registrations two targets and leaves out a
        // company that has none. The state query below works the same way.
        return readAll<BatchTarget>({"SELECT E.CDEMPRESA, E.NMEMPRESA, I.CDINSCMUNI AS CDINSCRICAO",
                                     "FROM EMPRESA E JOIN INSCRMUNICIP I ON I.CDEMPRESA = E.CDEMPRESA",
                                     "ORDER BY E.CDEMPRESA, I.CDINSCMUNI"},
                                    targetOf);
    }
    return readAll<BatchTarget>({"SELECT E.CDEMPRESA, E.NMEMPRESA, I.CDINSCESTA AS CDINSCRICAO",
                                 "FROM EMPRESA E JOIN INSCRESTAD I ON I.CDEMPRESA = E.CDEMPRESA",
                                 "ORDER BY E.CDEMPRESA, I.CDINSCESTA"},
                                targetOf);
}

// Copies the text between fields and replaces each {FIELD}. With company 12 and month 03/2009,
// "D{EMPRESA}{MMAA}.TXT" becomes "D", "12", "0309" and ".TXT", so D120309.TXT. Inserted values are
// not searched for braces again, and a '}' without a '{' before it stays as plain text.
std::string fileNameFor(const std::string& pattern, const BatchTarget& target,
                        const std::string& finalMonth) {
    std::string name;
    for (std::size_t at = 0; at < pattern.size();) {
        const std::size_t open = pattern.find('{', at);
        name += pattern.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (open == std::string::npos) {
            break;
        }
        const std::size_t close = pattern.find('}', open);
        if (close == std::string::npos) {
            throw BatchRefused("O padrão do nome do arquivo abre uma chave '{' que não fecha.");
        }
        name += fieldValue(pattern.substr(open + 1, close - open - 1), target, finalMonth);
        at = close + 1;
    }
    return name;
}

std::vector<host::BatchRow> planBatch(const BatchSettings& settings,
                                      const std::vector<BatchTarget>& targets) {
    if (targets.empty()) {
        throw BatchRefused("Marque ao menos uma empresa da lista.");
    }
    if (settings.filePattern.empty()) {
        throw BatchRefused(std::string("Informe o padrão do nome do arquivo, por exemplo ") +
                           DefaultFilePattern + ".");
    }
    if (!host::isMonth(settings.from) || !host::isMonth(settings.to)) {
        throw BatchRefused("Informe a referência como dois meses MM/AAAA (por exemplo 01/2009 a 03/2009).");
    }
    std::vector<std::string> names;
    // Points into the caller's targets, which do not change during the loop, so that a clash can
    // name both owners.
    std::map<std::string, const BatchTarget*> taken;
    for (const BatchTarget& target : targets) {
        const std::string name = fileNameFor(settings.filePattern, target, settings.to);
        // Counts code points, not bytes: "Ç" takes two bytes in UTF-8 but one place in the name.
        if (ui::codePointCount(name) > fileNameLimit()) {
            throw BatchRefused("O padrão do nome do arquivo dá à " + whose(target) + " o nome '" + name +
                               "', que não cabe nos " + std::to_string(fileNameLimit()) +
                               " caracteres do nome do arquivo; encurte o padrão.");
        }
        // emplace keeps the first owner of a name and reports the second as not fresh. The pattern
        // {EMPRESA}.TXT clashes this way for a company with two registrations, since both rows
        // would get the same file.
        const auto [earlier, fresh] = taken.emplace(name, &target);
        if (!fresh) {
            throw BatchRefused("O padrão do nome do arquivo dá o mesmo nome '" + name + "' à " +
                               whose(*earlier->second) + " e à " + whose(target) +
                               "; acrescente {EMPRESA} ou {INSCRICAO} ao padrão.");
        }
        names.push_back(name);
    }
    std::vector<host::BatchRow> rows = host::readBatchRows(listOf(settings, targets, names));
    // The window has neither options nor columns to point at: its messages are the screens' own.
    for (host::BatchRow& row : rows) {
        row.request.optionHints = false;
    }
    return rows;
}

} // namespace dimesc::gui
