#pragma once
// TClientDataSet: a dataset loaded whole from a data packet, edited in memory, whose changes are kept in
// a change log and handed back as a delta.

#include "platform/data/dataset.h"

#include <optional>

namespace dimesc::data {

class TClientDataSet : public TDataSet {
  public:
    using TDataSet::TDataSet;

    // "Data := reply": loads a whole packet, replacing content and change log; browse state, first row.
    // Packet fields are matched by name to the persistent fields; a persistent field missing from the
    // packet, a row with the wrong number of cells or a value longer than its field raise EDatabaseError.
    // Without persistent fields the dataset takes the packet's fields. Raises EVariantError when the
    // value is not a packet. The rvalue form moves the rows in when the packet is not shared.
    void setData(const Variant& packet);
    void setData(Variant&& packet);
    void setData(DataPacket packet);
    // The current content as a packet (pending insert/edit not included).
    DataPacket Data() const;

    // Active and empty, from the field definitions; raises when there are none.
    void CreateDataSet();
    // Drops every row and the change log; stays active.
    void EmptyDataSet();

    // Number of logged changes (one per inserted, modified or deleted row).
    int ChangeCount() const { return static_cast<int>(log_.size()); }
    // The logged changes in the order the rows were first changed: an insert carries the row as it now
    // stands; a modify carries the row as loaded and as it now stands, whole rows in field order.
    DeltaPacket Delta() const;
    // Accepts the changes: the current rows become the loaded rows.
    void MergeChangeLog();
    // Drops the changes: back to the rows as loaded (or as last merged).
    void CancelUpdates();

  protected:
    void rowInserted(std::size_t index) override;
    void rowModified(std::size_t index, const Row& before) override;
    void rowDeleting(std::size_t index) override;
    void rowsReset() override;

  private:
    struct LogEntry {
        ChangeOp op;
        Row original; // the row as loaded (modify, delete); empty for an insert
    };
    void load(DataPacket&& packet);
    void dropEntry(int entry);

    std::vector<LogEntry> log_;
    std::vector<int> entryOfRow_;            // per row: its entry in log_, or -1 when unchanged
    std::optional<std::vector<Row>> loaded_; // the rows as loaded, kept from the first change on
    bool fieldsFromPacket_ = false;          // no persistent fields: each load takes the packet's
};

} // namespace dimesc::data
