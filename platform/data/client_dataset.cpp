/*
 * Loads rows from a packet, records what is then done to them and reports it as a delta. load maps
 * the packet's columns to the dataset's fields, checks the cells and passes the rows to loadRows,
 * which calls rowsReset to start an empty log. After that the hooks called by Post and Delete keep
 * three things in step: log_, entryOfRow_ with one slot per row, and loaded_, a snapshot taken at
 * the first change. Delta reads the log, MergeChangeLog accepts the changes and CancelUpdates
 * restores the snapshot.
 */
#include "platform/data/client_dataset.h"

namespace dimesc::data {

namespace {

// Where each dataset field sits in the packet.
std::vector<std::size_t> packetColumns(const std::vector<FieldDef>& fields, const DataPacket& packet) {
    std::vector<std::size_t> columns;
    columns.reserve(fields.size());
    for (const auto& field : fields) {
        const int column = packet.fieldIndex(field.name);
        if (column < 0) {
            throw EDatabaseError("Campo '" + field.name + "' não encontrado no pacote de dados.");
        }
        columns.push_back(static_cast<std::size_t>(column));
    }
    return columns;
}

// True when the packet's cells already lie in field order with none left over, so whole rows can
// be moved. Columns {0, 1, 2} of a packet three wide qualify; {0, 2} of the same packet do not.
bool isIdentity(const std::vector<std::size_t>& columns, std::size_t packetWidth) {
    if (columns.size() != packetWidth) {
        return false;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] != i) {
            return false;
        }
    }
    return true;
}

// Whether what the packet's decoder found shows, without a walk through the rows, that every row is as
// wide as the packet and every text fits its field.
bool checkedWhenDecoded(const DataPacket& packet, const std::vector<FieldDef>& fields,
                        const std::vector<std::size_t>& columns) {
    // Without one measurement per packet field nothing is known about the rows, so load has to
    // walk them.
    if (packet.longestText.size() != packet.fields.size()) {
        return false;
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const FieldDef& field = fields[f];
        // A text never has more characters than bytes.
        if (field.type == FieldType::String && field.size > 0 &&
            packet.longestText[columns[f]] > static_cast<std::size_t>(field.size)) {
            // This does not refuse the packet, it only sends load through the rows. With a field
            // of size 5 and a longest text of 6 bytes, the text may still have no more than 5
            // characters.
            return false;
        }
    }
    return true;
}

} // namespace

void TClientDataSet::setData(const Variant& packet) {
    // load moves the rows out of the packet it is given, so the caller's shared value is copied
    // first.
    load(DataPacket(packet.asPacket()));
}

void TClientDataSet::setData(Variant&& packet) {
    load(std::move(packet).takePacket());
}

void TClientDataSet::setData(DataPacket packet) {
    load(std::move(packet));
}

void TClientDataSet::load(DataPacket&& packet) {
    // fieldsFromPacket_ keeps this true on later loads, when FieldCount() is no longer 0, so a
    // packet with another layout replaces the fields taken from the one before.
    const bool takeFields = FieldCount() == 0 || fieldsFromPacket_;
    const std::vector<FieldDef> fields = takeFields ? packet.fields : fieldDefs();
    const auto columns = packetColumns(fields, packet);
    const std::size_t width = packet.fields.size();

    // Check everything before touching the content, so that a refused packet leaves the dataset as it was.
    // A packet just received was measured as it was decoded, which mostly settles it without a walk through
    // its rows.
    const bool checked = checkedWhenDecoded(packet, fields, columns);
    for (std::size_t r = 0; !checked && r < packet.rows.size(); ++r) {
        const Row& row = packet.rows[r];
        if (row.size() != width) {
            throw EDatabaseError("A linha " + std::to_string(r + 1) + " do pacote de dados tem " +
                                 std::to_string(row.size()) + " valores; o pacote tem " +
                                 std::to_string(width) + " campos.");
        }
        for (std::size_t f = 0; f < fields.size(); ++f) {
            // The text for the row number is built only once a cell has failed; checkFits then
            // raises the error. Rows are counted from 1 in the message.
            if (!fits(fields[f], row[columns[f]])) {
                checkFits(fields[f], row[columns[f]],
                          " na linha " + std::to_string(r + 1) + " do pacote de dados");
            }
        }
    }

    std::vector<Row> rows;
    if (isIdentity(columns, width)) {
        rows = std::move(packet.rows);
    } else {
        rows.reserve(packet.rows.size());
        for (Row& source : packet.rows) {
            Row& row = rows.emplace_back();
            row.reserve(columns.size());
            for (const std::size_t column : columns) {
                // Fields B, A against packet columns A, B, C give columns {1, 0}: each new row
                // takes B, then A, and C is dropped.
                row.push_back(std::move(source[column]));
            }
        }
    }
    if (takeFields) {
        // Must come before loadRows, which compares each row's width with the fields, and
        // defineFields closes the dataset and so would discard rows already loaded.
        defineFields(fields);
        fieldsFromPacket_ = true;
    }
    loadRows(std::move(rows));
}

DataPacket TClientDataSet::Data() const {
    return DataPacket{fieldDefs(), rows()};
}

void TClientDataSet::CreateDataSet() {
    if (FieldCount() == 0) {
        throw EDatabaseError("Não há definições de campos para criar o conjunto de dados.");
    }
    // Loading no rows also drops any that were there and leaves the dataset in browse state.
    loadRows({});
}

void TClientDataSet::EmptyDataSet() {
    checkActive();
    clearRows();
}

// ---- change log ----

void TClientDataSet::rowsReset() {
    log_.clear();
    // loadRows and Close call this after changing the rows, so the new size is the right one. Each
    // row starts as unchanged.
    entryOfRow_.assign(rows().size(), -1);
    loaded_.reset();
}

void TClientDataSet::rowInserted(std::size_t index) {
    if (!loaded_) {
        loaded_ = rows();
        // The hook runs after the row went in, so it is taken out of the copy again to get the
        // rows as they were loaded.
        loaded_->erase(loaded_->begin() + static_cast<std::ptrdiff_t>(index));
    }
    log_.push_back({ChangeOp::Insert, {}});
    // Inserting the slot at the same index keeps entryOfRow_ aligned with the rows; the slots
    // behind it shift just as their rows did.
    entryOfRow_.insert(entryOfRow_.begin() + static_cast<std::ptrdiff_t>(index),
                       static_cast<int>(log_.size()) - 1);
}

void TClientDataSet::rowModified(std::size_t index, const Row& before) {
    if (!loaded_) {
        loaded_ = rows();
        (*loaded_)[index] = before;
    }
    // A row inserted since the load stays an insert; a row modified before keeps its first old values.
    if (entryOfRow_[index] < 0) {
        log_.push_back({ChangeOp::Modify, before});
        entryOfRow_[index] = static_cast<int>(log_.size()) - 1;
    }
}

// Runs while the row is still in rows(), so both the snapshot and the logged original can be
// copied from there. An unchanged row gets a new Delete entry, while a modified one turns its
// entry into a Delete that keeps the values as loaded.
void TClientDataSet::rowDeleting(std::size_t index) {
    if (!loaded_) {
        loaded_ = rows();
    }
    const int entry = entryOfRow_[index];
    if (entry < 0) {
        log_.push_back({ChangeOp::Delete, rows()[index]});
    } else if (log_[entry].op == ChangeOp::Insert) {
        dropEntry(entry); // inserted and deleted again: the server never needs to hear of it
    } else {
        log_[entry].op = ChangeOp::Delete;
    }
    // Must follow dropEntry, which still goes through this row's slot. From here until Delete
    // erases the row, entryOfRow_ is one shorter than rows().
    entryOfRow_.erase(entryOfRow_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Removes one log entry and renumbers the references behind it. Dropping entry 1 turns entryOfRow_
// {0, 1, 2, -1} into {0, -1, 1, -1}.
void TClientDataSet::dropEntry(int entry) {
    log_.erase(log_.begin() + entry);
    for (int& e : entryOfRow_) {
        if (e > entry) {
            --e;
        } else if (e == entry) {
            e = -1;
        }
    }
}

DeltaPacket TClientDataSet::Delta() const {
    // Inverts entryOfRow_, giving for each log entry the row it now describes. Deleted rows have
    // no slot left, so their pointer stays null; the Delete case below does not read it.
    std::vector<const Row*> current(log_.size(), nullptr);
    for (std::size_t row = 0; row < entryOfRow_.size(); ++row) {
        if (entryOfRow_[row] >= 0) {
            current[entryOfRow_[row]] = &rows()[row];
        }
    }
    DeltaPacket delta{fieldDefs(), {}};
    delta.changes.reserve(log_.size());
    for (std::size_t i = 0; i < log_.size(); ++i) {
        const LogEntry& entry = log_[i];
        switch (entry.op) {
        case ChangeOp::Insert:
            delta.changes.push_back({ChangeOp::Insert, {}, *current[i]});
            break;
        case ChangeOp::Modify:
            delta.changes.push_back({ChangeOp::Modify, entry.original, *current[i]});
            break;
        case ChangeOp::Delete:
            delta.changes.push_back({ChangeOp::Delete, entry.original, {}});
            break;
        }
    }
    return delta;
}

void TClientDataSet::MergeChangeLog() {
    // The rows stay as they are and the cursor does not move. With loaded_ dropped, the next
    // change takes a fresh snapshot, which becomes what CancelUpdates returns to.
    log_.clear();
    entryOfRow_.assign(rows().size(), -1);
    loaded_.reset();
}

void TClientDataSet::CancelUpdates() {
    // A pending insert or edit is not in the log, so it is discarded separately, even when nothing
    // has been logged.
    Cancel();
    if (loaded_) {
        // Taken out first because loadRows ends in rowsReset, which clears loaded_.
        std::vector<Row> original = std::move(*loaded_);
        loadRows(std::move(original));
    }
}

} // namespace dimesc::data
