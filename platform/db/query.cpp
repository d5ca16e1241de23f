/*
 * Runs a lookup query whose SQL may differ by database dialect and passes the whole result to the
 * dataset base as rows in memory. A change to any of the texts ends in textChanged, which closes
 * the result and rebuilds one parameter list from all the texts together. Open then picks the text
 * for the driver's dialect, binds its parameters, matches fields to columns and reads every row
 * while the statement is still alive.
 */
#include "platform/db/query.h"

#include <algorithm>

#include "platform/db/db_error.h"
#include "platform/db/sql_parameters.h"

namespace dimesc::db {

void TSQLText::Add(const std::string& line) {
    lines_.push_back(line);
    changed();
}

void TSQLText::Clear() {
    lines_.clear();
    changed();
}

void TSQLText::setLines(std::vector<std::string> lines) {
    lines_ = std::move(lines);
    changed();
}

std::string TSQLText::Text() const {
    std::string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines_[i];
    }
    return text;
}

void TSQLText::changed() {
    if (onChange_) {
        onChange_();
    }
}

TADOIBQuery::TADOIBQuery(std::string name) : data::TDataSet(std::move(name)) {
    // Every edit of the default text, even a single Add, closes the query and rescans its
    // parameters. The callback holds this query's address, so the object must stay where it was
    // built.
    sql_.onChange_ = [this] { textChanged(); };
}

void TADOIBQuery::setSQL(std::vector<std::string> lines) {
    sql_.setLines(std::move(lines));
}

void TADOIBQuery::setSQLFor(const std::string& dialect, std::vector<std::string> lines) {
    // An empty list removes the entry instead of storing an empty text, so statementFor falls back
    // to the default SQL for that dialect.
    if (lines.empty()) {
        dialectSql_.erase(dialect);
    } else {
        dialectSql_[dialect].lines_ = std::move(lines);
    }
    // Only sql_ has an onChange_ callback; the lines of a dialect text are set directly, so the
    // rescan is started here.
    textChanged();
}

std::string TADOIBQuery::statementFor(const std::string& dialect) const {
    const auto own = dialectSql_.find(dialect);
    return own != dialectSql_.end() ? own->second.Text() : sql_.Text();
}

void TADOIBQuery::bind(TdtmDBGeral& module) {
    connection_ = &module.adcGeral;
    database_ = &module.dtbGeral;
    transaction_ = &module.ibtGeral;
}

TParam* TADOIBQuery::lookUpParam(std::string_view name) const {
    const auto found =
        std::find_if(params_.begin(), params_.end(), [&](const std::unique_ptr<TParam>& param) {
            return data::sameName(param->Name(), name);
        });
    return found != params_.end() ? found->get() : nullptr;
}

TParam& TADOIBQuery::paramNamed(std::string_view name) const {
    TParam* param = lookUpParam(name);
    if (param == nullptr) {
        throw data::EDatabaseError("Parâmetro '" + std::string(name) + "' não encontrado na consulta " +
                                   describe() + ".");
    }
    return *param;
}

void TADOIBQuery::Open() {
    if (Active()) {
        return;
    }
    Driver& driver = module().driver();
    const std::string sql = statementFor(driver.dialect());
    try {
        const std::unique_ptr<Statement> statement = driver.prepare(sql);
        // Only the chosen text's names are bound, since params_ may also hold names used just by
        // another dialect. ParamByName finds each of them because textChanged gathered the names
        // of all the texts.
        for (const std::string& name : parameterNames(sql)) {
            statement->bind(name, ParamByName(name).Value());
        }
        const std::vector<int> columnOfField = fieldColumns(statement->columnNames());
        loadRows(readRows(*statement, columnOfField));
    } catch (const EDBEngineError& error) {
        throw EDBEngineError("Erro ao abrir a consulta " + describe() + ": " + error.what(),
                             error.databaseMessage());
    }
}

// The first role that is set decides, in the order connection, database, transaction; the others
// are then not consulted.
TdtmDBGeral& TADOIBQuery::module() const {
    if (connection_ != nullptr) {
        return connection_->owner();
    }
    if (database_ != nullptr) {
        return database_->owner();
    }
    if (transaction_ != nullptr) {
        return transaction_->owner();
    }
    throw data::EDatabaseError("A consulta " + describe() + " não está ligada a um banco de dados.");
}

// A new text is a new statement: the open result no longer belongs to it, and its parameters are found
// afresh, keeping the values of those it still uses.
void TADOIBQuery::textChanged() {
    Close();
    std::vector<std::string> names = parameterNames(sql_.Text());
    for (const auto& [dialect, text] : dialectSql_) {
        addParameterNames(text.Text(), names);
    }
    std::vector<std::unique_ptr<TParam>> params;
    for (const std::string& name : names) {
        // A kept parameter is moved out and leaves a null in params_, which later searches must
        // step over. The TParam object itself survives, so a reference taken earlier stays valid
        // while its name is still used; parameters no longer named are destroyed.
        const auto kept =
            std::find_if(params_.begin(), params_.end(), [&](const std::unique_ptr<TParam>& param) {
                return param != nullptr && data::sameName(param->Name(), name);
            });
        params.push_back(kept != params_.end() ? std::move(*kept) : std::make_unique<TParam>(name));
    }
    params_ = std::move(params);
}

// For each field, the statement column it reads. The screen's fields must all be there; a query
// without fields of its own takes the statement's columns as they come.
std::vector<int> TADOIBQuery::fieldColumns(const std::vector<std::string>& columns) {
    // Fields that came from an earlier statement are defined again on each open, as the new text
    // may return other columns.
    if (FieldCount() == 0 || fieldsFromStatement_) {
        std::vector<data::FieldDef> defs;
        for (const std::string& column : columns) {
            defs.push_back({column, data::FieldType::String, 0});
        }
        defineFields(defs);
        fieldsFromStatement_ = true;
    }
    std::vector<int> columnOfField;
    for (const auto& field : Fields()) {
        // Matching by name leaves the SELECT order free: fields A, B over columns B, A give {1,
        // 0}.
        const auto found = std::find_if(columns.begin(), columns.end(), [&](const std::string& column) {
            return data::sameName(column, field->FieldName());
        });
        if (found == columns.end()) {
            throw data::EDatabaseError("Campo '" + field->FieldName() +
                                       "' não encontrado no resultado da consulta " + describe() + ".");
        }
        columnOfField.push_back(static_cast<int>(found - columns.begin()));
    }
    return columnOfField;
}

std::vector<data::Row> TADOIBQuery::readRows(Statement& statement,
                                             const std::vector<int>& columnOfField) const {
    std::vector<data::Row> rows;
    data::Row fetched;
    while (statement.fetch(fetched)) {
        data::Row row(columnOfField.size());
        for (std::size_t field = 0; field < columnOfField.size(); ++field) {
            row[field] = std::move(fetched[static_cast<std::size_t>(columnOfField[field])]);
            // The row is not stored yet, so size() + 1 numbers it from 1 in the error text.
            checkFits(Fields()[field]->Def(), row[field], " na linha " + std::to_string(rows.size() + 1));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void TADOIBQuery::checkCanModify() const {
    throw data::EDatabaseError("A consulta " + describe() + " é somente leitura.");
}

std::string TADOIBQuery::describe() const {
    return Name().empty() ? std::string("sem nome") : "'" + Name() + "'";
}

} // namespace dimesc::db
