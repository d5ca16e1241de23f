#pragma once
// TField and TDataSet: an in-memory record set with a cursor and the familiar editing states. The client
// dataset (change log, delta) and the database query (rows filled from SQL) both derive from TDataSet.

#include "platform/data/variant.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dimesc::data {

// Raised by the data layer for a misuse of a dataset or a field: a missing field, a write outside
// insert/edit, a value too long for its field, an operation on a closed dataset, ...
class EDatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// What an observer of a dataset is told.
enum class TDataEvent {
    StateChange, // State() changed
    DataChange,  // content or current record changed (open, load, scroll, post, cancel, delete, ...)
    FieldChange, // one field of the current record was written; the field is passed along
    Destroying,  // the dataset is being destroyed: drop every pointer to it
};

class TDataSet;

class TField {
  public:
    TField(TDataSet& dataSet, int index, FieldDef def);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const std::string& FieldName() const { return def_.name; }
    int Size() const { return def_.size; } // characters; 0 means no limit
    FieldType DataType() const { return def_.type; }
    const FieldDef& Def() const { return def_; }
    int Index() const { return index_; }
    TDataSet& DataSet() { return dataSet_; }
    const TDataSet& DataSet() const { return dataSet_; }

    // The label a grid or pick list shows; the field name when none was given.
    const std::string& DisplayLabel() const { return displayLabel_.empty() ? def_.name : displayLabel_; }
    void setDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
    // Width in characters a grid gives the column; the field's size when none was given.
    int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : def_.size; }
    void setDisplayWidth(int width) { displayWidth_ = width; }
    bool Visible() const { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }
    bool Required() const { return required_; }
    void setRequired(bool required) { required_ = required; }

    // Reads and writes go to the current record of the dataset. A null value reads as "".
    // Writes need the dataset in insert or edit state and a value that fits the field.
    std::string AsString() const;
    // The same text without a copy; valid until the current record changes.
    std::string_view AsStringView() const;
    void setAsString(const std::string& text);
    Variant AsVariant() const; // typed by DataType(); null for a null cell
    void setAsVariant(const Variant& value);
    std::int64_t AsInteger() const { return AsVariant().asInteger(); }
    double AsFloat() const { return AsVariant().asDouble(); }
    bool IsNull() const;
    void Clear();

  private:
    TDataSet& dataSet_;
    int index_;
    FieldDef def_;
    std::string displayLabel_;
    int displayWidth_ = 0;
    bool visible_ = true;
    bool required_ = false;
};

class TDataSet {
  public:
    using Observer = std::function<void(TDataEvent event, const TField* field)>;

    explicit TDataSet(std::string name = {});
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;
    virtual ~TDataSet();

    const std::string& Name() const { return name_; }

    // Persistent fields, added by code before the dataset is opened. A string field by default.
    TField& addField(std::string_view name, int size, const std::string& displayLabel = {},
                     bool visible = true, bool required = false);
    TField& addField(FieldDef def, const std::string& displayLabel = {});
    // Case-insensitive; FieldByName raises EDatabaseError naming the field when it is missing.
    TField& FieldByName(std::string_view name) { return fieldNamed(name); }
    const TField& FieldByName(std::string_view name) const { return fieldNamed(name); }
    TField* FindField(std::string_view name) { return lookUpField(name); }
    const TField* FindField(std::string_view name) const { return lookUpField(name); }
    const std::vector<std::unique_ptr<TField>>& Fields() const { return fields_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    std::vector<FieldDef> fieldDefs() const;

    bool Active() const { return state_ != dsInactive; }
    void setActive(bool active);
    virtual void Open();
    virtual void Close();
    TDataSetState State() const { return state_; }

    // Cursor. RecNo is 1-based, 0 when there is no current record.
    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const;
    bool Bof() const;
    int RecNo() const;
    int RecordCount() const;
    bool IsEmpty() const;

    // Editing. Insert opens a new record before the current one, Append one after the last. Both post a
    // pending insert or edit first. Edit on an empty dataset raises; Edit while editing does nothing.
    // Post and Cancel do nothing in browse state. Delete removes the current record (in insert state
    // it cancels the insert).
    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();

    // Observers are told of state, data and field changes; the id removes the observer again.
    int addObserver(Observer observer);
    void removeObserver(int id);

  protected:
    // Hooks for derived datasets that fill or track rows.
    //
    // Replaces the whole content with rows laid out in field order, activates the dataset in browse
    // state on the first row. Rows are moved in; each must have one cell per field.
    void loadRows(std::vector<Row> rows);
    // Replaces the fields by the given definitions (no rows, dataset closed).
    void defineFields(const std::vector<FieldDef>& defs);
    // Removes every row but keeps the dataset active in browse state.
    void clearRows();
    const std::vector<Row>& rows() const { return rows_; }

    // Told after a post: an inserted row now at `index`, or an edited row whose values were `before`.
    virtual void rowInserted(std::size_t index) { (void)index; }
    virtual void rowModified(std::size_t index, const Row& before) {
        (void)index;
        (void)before;
    }
    // Told before the row at `index` is removed by Delete.
    virtual void rowDeleting(std::size_t index) { (void)index; }
    // Told whenever the rows were replaced or dropped wholesale (load, clear, close).
    virtual void rowsReset() {}
    // Raises when the dataset may not be changed at all (a read-only query); runs before every insert,
    // edit and delete, so a caller holding only a TDataSet& is refused too.
    virtual void checkCanModify() const {}

    void notify(TDataEvent event, const TField* field = nullptr);
    void setState(TDataSetState state);
    void checkActive() const;

    // Whether `cell` fits the field: cheap, for checking many cells before any message is built.
    static bool fits(const FieldDef& field, const Cell& cell);
    // Raises EDatabaseError when `cell` is longer than the field allows; `where` says which row.
    static void checkFits(const FieldDef& field, const Cell& cell, const std::string& where);

  private:
    friend class TField;
    TField* lookUpField(std::string_view name) const;
    TField& fieldNamed(std::string_view name) const;
    const Cell& currentCell(int index) const;
    void writeCurrentCell(int index, Cell value);
    void checkBrowseMode();
    void beginInsert(std::size_t position);

    std::string name_;
    std::vector<std::unique_ptr<TField>> fields_;
    std::vector<Row> rows_;
    TDataSetState state_ = dsInactive;
    std::size_t current_ = 0; // index of the current row; rows_.size() when past the end
    bool bof_ = true;
    bool eof_ = true;
    Row buffer_;               // the record being inserted or edited
    std::size_t insertAt_ = 0; // where a pending insert goes
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserverId_ = 1;
};

} // namespace dimesc::data
