// GetParam and SetParam: the parameter record of one company and registration.

#include <algorithm>
#include <array>
#include <cctype>

#include "contracts/rdm_dime_sc.h"
#include "platform/rpc_server/rpc_server.h"
#include "server/auth/audit.h"
#include "server/auth/users.h"
#include "server/methods/arguments.h"
#include "server/methods/dime_object.h"
#include "server/methods/packets.h"
#include "server/storage/storage.h"
#include "server/texts/texts.h"

namespace dimesc::server {

namespace param = contract::param;

namespace {

constexpr std::size_t FieldCount = param::Record.size();
constexpr std::size_t EmpresaField = 0;
constexpr std::size_t InscricaoField = 1;

// One record in record order, whatever order the delta listed its fields in.
using ParamRow = std::array<data::Cell, FieldCount>;

struct ParamChange {
    data::ChangeOp op;
    ParamRow oldRow;
    ParamRow newRow;
};

// The SQL names only the record's own columns, written once from the contract.
std::string columnList() {
    std::string list;
    for (const param::Field& field : param::Record) {
        list += list.empty() ? "" : ", ";
        list += field.name;
    }
    return list;
}

std::string placeholders(std::size_t count) {
    std::string list;
    for (std::size_t i = 1; i <= count; ++i) {
        list += (i == 1 ? "?" : ", ?") + std::to_string(i);
    }
    return list;
}

std::string assignments() {
    std::string list;
    for (std::size_t i = 0; i < FieldCount; ++i) {
        list += i == 0 ? "" : ", ";
        list += std::string(param::Record[i].name) + " = ?" + std::to_string(i + 1);
    }
    return list;
}

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

const ArgRef DeltaArg{contract::method::SetParam, 0, "delta do registro de parâmetros"};

// Position in the record of each field of the delta, in delta order.
std::vector<std::size_t> recordPositions(const data::DeltaPacket& delta) {
    std::vector<std::size_t> positions;
    std::array<bool, FieldCount> seen{};
    for (const data::FieldDef& field : delta.fields) {
        const auto it = std::find_if(param::Record.begin(), param::Record.end(),
                                     [&](const param::Field& f) { return sameName(f.name, field.name); });
        if (it == param::Record.end()) {
            refuseArgument(DeltaArg, texts::deltaUnknownField(field.name));
        }
        const auto position = static_cast<std::size_t>(it - param::Record.begin());
        if (seen[position]) {
            refuseArgument(DeltaArg, texts::deltaRepeatedField(field.name));
        }
        seen[position] = true;
        positions.push_back(position);
    }
    for (std::size_t i = 0; i < FieldCount; ++i) {
        if (!seen[i]) {
            refuseArgument(DeltaArg, texts::deltaMissingField(param::Record[i].name));
        }
    }
    return positions;
}

ParamRow toRecordOrder(const data::Row& row, const std::vector<std::size_t>& positions, std::size_t changeNo,
                       bool checkWidths) {
    if (row.size() != positions.size()) {
        refuseArgument(DeltaArg, texts::deltaValueCount(changeNo, row.size(), positions.size()));
    }
    ParamRow record;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const param::Field& field = param::Record[positions[i]];
        const data::Cell& cell = row[i];
        if (cell) {
            requireNoControl(DeltaArg, *cell, texts::deltaChangeField(changeNo, field.name));
        }
        if (checkWidths && cell && data::utf8Length(*cell) > static_cast<std::size_t>(field.size)) {
            refuseArgument(DeltaArg, texts::deltaValueTooLong(changeNo, field.name, data::utf8Length(*cell),
                                                              static_cast<std::size_t>(field.size)));
        }
        record[positions[i]] = cell;
    }
    // The key columns hold text: an unset company or registration is the empty one.
    for (const std::size_t key : {EmpresaField, InscricaoField}) {
        record[key] = record[key].value_or("");
    }
    return record;
}

// The screen sends one change a call; a bound keeps a call's transaction, and its audit, small.
constexpr std::size_t MaxDeltaChanges = 1000;

std::vector<ParamChange> readChanges(const data::DeltaPacket& delta) {
    if (delta.changes.size() > MaxDeltaChanges) {
        refuseArgument(DeltaArg, texts::deltaTooManyChanges(delta.changes.size(), MaxDeltaChanges));
    }
    const std::vector<std::size_t> positions = recordPositions(delta);
    std::vector<ParamChange> changes;
    for (std::size_t i = 0; i < delta.changes.size(); ++i) {
        const data::Change& change = delta.changes[i];
        ParamChange item{change.op, {}, {}};
        if (change.op != data::ChangeOp::Insert) {
            item.oldRow = toRecordOrder(change.oldRow, positions, i + 1, false);
        }
        if (change.op != data::ChangeOp::Delete) {
            item.newRow = toRecordOrder(change.newRow, positions, i + 1, true);
        }
        changes.push_back(std::move(item));
    }
    return changes;
}

std::string keyText(const ParamRow& row) {
    return texts::paramKey(*row[EmpresaField], *row[InscricaoField]);
}

[[noreturn]] void refuseChange(const std::string& message) {
    throw net::RpcError(net::rpc_code::ApplicationFailure, message);
}

void bindRowFrom(Statement& stmt, int first, const ParamRow& row) {
    for (std::size_t i = 0; i < FieldCount; ++i) {
        const int index = first + static_cast<int>(i);
        if (row[i]) {
            stmt.bind(index, *row[i]);
        } else {
            stmt.bindNull(index);
        }
    }
}

void bindRow(Statement& stmt, const ParamRow& row) {
    bindRowFrom(stmt, 1, row);
}

void bindKey(Statement& stmt, int first, const ParamRow& row) {
    stmt.bind(first, *row[EmpresaField]).bind(first + 1, *row[InscricaoField]);
}

bool exists(Database& db, const ParamRow& key) {
    Statement stmt(db, "SELECT 1 FROM PARAMDIMESC WHERE CDEMPRESA = ?1 AND CDINSCRICAO = ?2");
    bindKey(stmt, 1, key);
    return stmt.step();
}

void insertRecord(Database& db, const ParamRow& row) {
    Statement stmt(db, "INSERT INTO PARAMDIMESC (" + columnList() + ") VALUES (" + placeholders(FieldCount) +
                           ") ON CONFLICT DO NOTHING");
    bindRow(stmt, row);
    stmt.run();
    if (db.changes() == 0) {
        refuseChange(texts::paramRecordExists(keyText(row)));
    }
}

// The stored record is the one the user loaded only while every field still holds what was loaded; a
// null field matches only a null one.
std::string matchesRow(int first) {
    std::string condition;
    for (std::size_t i = 0; i < FieldCount; ++i) {
        const bool key = i == EmpresaField || i == InscricaoField;
        condition += i == 0 ? "" : " AND ";
        condition += std::string(param::Record[i].name) + (key ? " = ?" : " IS NOT DISTINCT FROM ?") +
                     std::to_string(first + static_cast<int>(i));
    }
    return condition;
}

bool sameKey(const ParamRow& a, const ParamRow& b) {
    return a[EmpresaField] == b[EmpresaField] && a[InscricaoField] == b[InscricaoField];
}

// Why a change whose old row no longer matches was refused: the record went, or another user changed it.
[[noreturn]] void refuseStale(Database& db, const ParamRow& oldRow) {
    if (!exists(db, oldRow)) {
        refuseChange(texts::paramRecordGone(keyText(oldRow)));
    }
    refuseChange(texts::paramRecordChangedByOther(keyText(oldRow)));
}

// The old row names the record; the new row may move it to another company or registration.
void modifyRecord(Database& db, const ParamChange& change) {
    if (!sameKey(change.oldRow, change.newRow) && exists(db, change.newRow)) {
        refuseChange(texts::paramRecordExists(keyText(change.newRow)));
    }
    const int oldAt = static_cast<int>(FieldCount + 1);
    Statement stmt(db, "UPDATE PARAMDIMESC SET " + assignments() + " WHERE " + matchesRow(oldAt));
    bindRow(stmt, change.newRow);
    bindRowFrom(stmt, oldAt, change.oldRow);
    stmt.run();
    if (db.changes() == 0) {
        refuseStale(db, change.oldRow);
    }
}

void deleteRecord(Database& db, const ParamRow& oldRow) {
    Statement stmt(db, "DELETE FROM PARAMDIMESC WHERE " + matchesRow(1));
    bindRowFrom(stmt, 1, oldRow);
    stmt.run();
    if (db.changes() == 0) {
        refuseStale(db, oldRow);
    }
}

// Every company a change touches, the one it leaves and the one it goes to.
void requireCompanies(Database& db, const net::CallContext& call, const std::vector<ParamChange>& changes) {
    for (const ParamChange& change : changes) {
        if (change.op != data::ChangeOp::Insert) {
            requireCompany(db, call.user, *change.oldRow[EmpresaField]);
        }
        if (change.op != data::ChangeOp::Delete) {
            requireCompany(db, call.user, *change.newRow[EmpresaField]);
        }
    }
}

// What the audit says of a change: its kind and the names of the fields it sets or changes.
std::string changeDetail(const ParamChange& change) {
    std::string names;
    for (std::size_t i = 0; i < FieldCount; ++i) {
        const bool changed =
            change.op == data::ChangeOp::Insert
                ? i != EmpresaField && i != InscricaoField && change.newRow[i].has_value()
                : change.op == data::ChangeOp::Modify && change.oldRow[i] != change.newRow[i];
        if (changed) {
            names += names.empty() ? " " : ",";
            names += param::Record[i].name;
        }
    }
    switch (change.op) {
    case data::ChangeOp::Insert:
        return "insert" + names;
    case data::ChangeOp::Modify:
        return "modify" + names;
    case data::ChangeOp::Delete:
        return "delete";
    }
    return {};
}

void auditChange(Database& db, const net::CallContext& call, const ParamChange& change) {
    const ParamRow& key = change.op == data::ChangeOp::Insert ? change.newRow : change.oldRow;
    recordAudit(
        db,
        {{}, call.user, *key[EmpresaField], *key[InscricaoField], audit_kind::Param, changeDetail(change)});
}

// The whole delta is one transaction, its audit rows included: a refused change leaves every record as
// it was.
void applyChanges(Database& db, const net::CallContext& call, const std::vector<ParamChange>& changes) {
    if (db.engine() == Engine::Sqlite) {
        // Once the client is told the record is saved, a power cut must not take it back: the log is
        // flushed at this commit (one flush of the write-ahead log; the database file itself is flushed
        // by checkpoints). Exports and lookups keep the setting that flushes only at checkpoints.
        db.exec("PRAGMA synchronous=FULL");
    }
    Transaction tx(db, Transaction::Kind::Write);
    for (const ParamChange& change : changes) {
        auditChange(db, call, change);
        switch (change.op) {
        case data::ChangeOp::Insert:
            insertRecord(db, change.newRow);
            break;
        case data::ChangeOp::Modify:
            modifyRecord(db, change);
            break;
        case data::ChangeOp::Delete:
            deleteRecord(db, change.oldRow);
            break;
        }
    }
    tx.commit();
}

} // namespace

data::Variant RdmDimeSC::GetParam(std::vector<data::Variant>& args, const net::CallContext& call) {
    const std::string empresa = textArg(args, {contract::method::GetParam, 0, "código da empresa"});
    const std::string inscricao = textArg(args, {contract::method::GetParam, 1, "inscrição"});
    std::vector<StringField> fields;
    for (const param::Field& field : param::Record) {
        fields.push_back({field.name, field.size});
    }
    Database db(source_);
    requireCompany(db, call.user, empresa);
    Statement stmt(db,
                   "SELECT " + columnList() + " FROM PARAMDIMESC WHERE CDEMPRESA = ?1 AND CDINSCRICAO = ?2");
    stmt.bind(1, empresa).bind(2, inscricao);
    return queryPacket(stmt, stringFields(fields));
}

// A delta touching a company the user was not given changes nothing. A transaction that met a concurrent
// one is run again from the start, so it is decided on the data as it now is.
data::Variant RdmDimeSC::SetParam(std::vector<data::Variant>& args, const net::CallContext& call) {
    const std::vector<ParamChange> changes = readChanges(deltaArg(args, DeltaArg));
    Database db(source_);
    requireCompanies(db, call, changes);
    retryingConflicts([&] { applyChanges(db, call, changes); });
    return nullptr;
}

} // namespace dimesc::server
