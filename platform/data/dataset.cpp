/*
 * Holds rows in memory and lets one record at a time be read, edited and written back, telling
 * observers what changed. Fields store no values: a read or write goes through the owning dataset
 * to the current cell, which lies in buffer_ while a record is inserted or edited and in rows_
 * otherwise. Post moves the buffer into rows_, Cancel throws it away, and cursor moves post first.
 * Hooks such as rowInserted and rowDeleting let a derived dataset follow the rows. Rows have one
 * cell per field, so fields can be added only while the dataset is closed.
 */
#include "platform/data/dataset.h"

#include "platform/data/row_recycling.h"

#include <algorithm>
#include <utility>

namespace dimesc::data {

namespace {

// Used when the dataset is open but has no rows; being static, it lets currentCell return a
// reference that outlives the call.
const Cell& nullCell() {
    static const Cell none;
    return none;
}

// Cells hold text whatever the field's type, so a value is converted to that type first and then
// to text: a Boolean is stored as True or False, a date in its ISO form. typedValue makes a typed
// value of the text again on reading.
std::string typedText(FieldType type, const Variant& value) {
    switch (type) {
    case FieldType::String:
        return value.asString();
    case FieldType::Integer:
        return std::to_string(value.asInteger());
    case FieldType::Double:
        return Variant(value.asDouble()).asString();
    case FieldType::Boolean:
        return value.asBoolean() ? "True" : "False";
    case FieldType::Date:
        return value.asDate().iso();
    }
    return value.asString();
}

Variant typedValue(FieldType type, const std::string& text) {
    const Variant raw(text);
    switch (type) {
    case FieldType::String:
        return raw;
    case FieldType::Integer:
        return raw.asInteger();
    case FieldType::Double:
        return raw.asDouble();
    case FieldType::Boolean:
        return raw.asBoolean();
    case FieldType::Date:
        return raw.asDate();
    }
    return raw;
}

} // namespace

// ---- TField ----

TField::TField(TDataSet& dataSet, int index, FieldDef def)
    : dataSet_(dataSet), index_(index), def_(std::move(def)) {}

std::string TField::AsString() const {
    const Cell& cell = dataSet_.currentCell(index_);
    return cell ? *cell : std::string();
}

std::string_view TField::AsStringView() const {
    const Cell& cell = dataSet_.currentCell(index_);
    return cell ? std::string_view(*cell) : std::string_view();
}

// Text for a String field is stored as given. For other types it goes through Variant, so the cell
// gets the form typedText produces.
void TField::setAsString(const std::string& text) {
    if (def_.type == FieldType::String) {
        dataSet_.writeCurrentCell(index_, text);
    } else {
        setAsVariant(Variant(text));
    }
}

Variant TField::AsVariant() const {
    const Cell& cell = dataSet_.currentCell(index_);
    return cell ? typedValue(def_.type, *cell) : Variant();
}

void TField::setAsVariant(const Variant& value) {
    // Null stays distinct from empty text: the cell then has no value, which IsNull reports and
    // Post refuses in a required field.
    if (value.isNull()) {
        Clear();
    } else {
        dataSet_.writeCurrentCell(index_, typedText(def_.type, value));
    }
}

bool TField::IsNull() const {
    return !dataSet_.currentCell(index_).has_value();
}

void TField::Clear() {
    dataSet_.writeCurrentCell(index_, std::nullopt);
}

// ---- TDataSet: fields ----

TDataSet::TDataSet(std::string name) : name_(std::move(name)) {}

TDataSet::~TDataSet() {
    // The derived part of the object is already gone here, so observers should only let go of
    // their pointers, not use the dataset.
    notify(TDataEvent::Destroying);
}

TField& TDataSet::addField(std::string_view name, int size, const std::string& displayLabel, bool visible,
                           bool required) {
    TField& field = addField(FieldDef{std::string(name), FieldType::String, size}, displayLabel);
    field.setVisible(visible);
    field.setRequired(required);
    return field;
}

// Fields may not change while the dataset is open, because rows and buffer_ are laid out by field
// index.
TField& TDataSet::addField(FieldDef def, const std::string& displayLabel) {
    if (Active()) {
        throw EDatabaseError("Não é possível alterar os campos de um conjunto de dados aberto.");
    }
    if (FindField(def.name)) {
        throw EDatabaseError("Campo '" + def.name + "' já existe.");
    }
    // FieldCount() is read before the field is added, so the index equals its position in fields_:
    // 0 for the first. The fields are held by pointer, so references handed out stay valid when
    // the vector grows.
    fields_.push_back(std::make_unique<TField>(*this, FieldCount(), std::move(def)));
    fields_.back()->setDisplayLabel(displayLabel);
    return *fields_.back();
}

TField* TDataSet::lookUpField(std::string_view name) const {
    for (const auto& field : fields_) {
        if (sameName(field->FieldName(), name)) {
            return field.get();
        }
    }
    return nullptr;
}

TField& TDataSet::fieldNamed(std::string_view name) const {
    TField* field = lookUpField(name);
    if (!field) {
        const std::string prefix = name_.empty() ? std::string() : name_ + ": ";
        throw EDatabaseError(prefix + "Campo '" + std::string(name) + "' não encontrado.");
    }
    return *field;
}

std::vector<FieldDef> TDataSet::fieldDefs() const {
    std::vector<FieldDef> defs;
    defs.reserve(fields_.size());
    for (const auto& field : fields_) {
        defs.push_back(field->Def());
    }
    return defs;
}

void TDataSet::defineFields(const std::vector<FieldDef>& defs) {
    // addField refuses an open dataset, and rows laid out for the old fields must not outlive
    // them. The old TField objects are destroyed next, so references to them end here.
    Close();
    fields_.clear();
    for (const auto& def : defs) {
        addField(def);
    }
}

// ---- TDataSet: opening and closing ----

void TDataSet::setActive(bool active) {
    if (active) {
        Open();
    } else {
        Close();
    }
}

void TDataSet::Open() {
    if (Active()) {
        return;
    }
    current_ = 0;
    bof_ = true;
    // With no rows, both ends are reported at once and a loop that runs until Eof() does nothing.
    eof_ = rows_.empty();
    setState(dsBrowse);
    notify(TDataEvent::DataChange);
}

void TDataSet::Close() {
    if (!Active()) {
        return;
    }
    rows_.clear();
    buffer_.clear();
    current_ = 0;
    bof_ = eof_ = true;
    // The hook looks at rows(), so it runs after they are cleared; observers are told last, when
    // all members agree.
    rowsReset();
    setState(dsInactive);
    notify(TDataEvent::DataChange);
}

void TDataSet::loadRows(std::vector<Row> rows) {
    const std::size_t width = fields_.size();
    // Checked before anything is replaced, so a row of the wrong width leaves the old content in
    // place.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() != width) {
            throw EDatabaseError("A linha " + std::to_string(i + 1) + " tem " +
                                 std::to_string(rows[i].size()) + " valores; o conjunto de dados tem " +
                                 std::to_string(width) + " campos.");
        }
    }
    recycleRows(std::exchange(rows_, std::move(rows)));
    buffer_.clear();
    current_ = 0;
    bof_ = true;
    eof_ = rows_.empty();
    // Derived tracking is reset before observers are told, so an observer that reads or edits at
    // once meets a log that matches the new rows.
    rowsReset();
    setState(dsBrowse);
    notify(TDataEvent::DataChange);
}

void TDataSet::clearRows() {
    loadRows({});
}

void TDataSet::checkActive() const {
    if (!Active()) {
        throw EDatabaseError("Não é possível executar esta operação em um conjunto de dados fechado.");
    }
}

// ---- TDataSet: cursor ----

void TDataSet::First() {
    checkActive();
    checkBrowseMode();
    current_ = 0;
    bof_ = true;
    eof_ = rows_.empty();
    notify(TDataEvent::DataChange);
}

// eof_ is set only by a step that finds no further row, and current_ then stays on the last one.
// With two rows, the first Next reaches row 2 with Eof() false and the second sets it, so a loop
// until Eof() sees both rows.
void TDataSet::Next() {
    checkActive();
    checkBrowseMode();
    if (current_ + 1 < rows_.size()) {
        ++current_;
        bof_ = false;
    } else {
        eof_ = true;
    }
    notify(TDataEvent::DataChange);
}

// The mirror of Next: bof_ is set by the step that fails at the first row, not by arriving there.
void TDataSet::Prior() {
    checkActive();
    checkBrowseMode();
    if (current_ > 0 && !rows_.empty()) {
        --current_;
        eof_ = false;
    } else {
        bof_ = true;
    }
    notify(TDataEvent::DataChange);
}

void TDataSet::Last() {
    checkActive();
    checkBrowseMode();
    current_ = rows_.empty() ? 0 : rows_.size() - 1;
    bof_ = rows_.empty();
    eof_ = true;
    notify(TDataEvent::DataChange);
}

// During an insert the buffer is the current record, so neither end is reported, even when rows_
// is empty.
bool TDataSet::Eof() const {
    return state_ == dsInsert ? false : eof_;
}

bool TDataSet::Bof() const {
    return state_ == dsInsert ? false : bof_;
}

int TDataSet::RecNo() const {
    if (state_ == dsInsert) {
        // The number the new record will have once posted: insertAt_ 2 gives 3.
        return static_cast<int>(insertAt_) + 1;
    }
    return rows_.empty() || !Active() ? 0 : static_cast<int>(current_) + 1;
}

int TDataSet::RecordCount() const {
    return static_cast<int>(rows_.size());
}

bool TDataSet::IsEmpty() const {
    return rows_.empty() && state_ != dsInsert;
}

// ---- TDataSet: editing ----

const Cell& TDataSet::currentCell(int index) const {
    checkActive();
    // Unposted values are visible to every reader of the field, while rows_ keeps the old ones
    // until Post.
    if (state_ == dsInsert || state_ == dsEdit) {
        return buffer_[index];
    }
    return rows_.empty() ? nullCell() : rows_[current_][index];
}

void TDataSet::writeCurrentCell(int index, Cell value) {
    if (state_ != dsInsert && state_ != dsEdit) {
        throw EDatabaseError("Conjunto de dados não está em modo de edição ou inserção.");
    }
    // Checked before the assignment, so a value that is too long leaves the cell unchanged.
    checkFits(fields_[index]->Def(), value, {});
    buffer_[index] = std::move(value);
    notify(TDataEvent::FieldChange, fields_[index].get());
}

// A null cell fits, and so does a text in a field of size 0. With size 5, "ação" takes 6 bytes in
// UTF-8 and has to be counted; its 4 characters fit.
bool TDataSet::fits(const FieldDef& field, const Cell& cell) {
    // A text never has more characters than bytes, so only a long one needs counting.
    return !cell || field.type != FieldType::String || field.size <= 0 ||
           cell->size() <= static_cast<std::size_t>(field.size) ||
           utf8Length(*cell) <= static_cast<std::size_t>(field.size);
}

void TDataSet::checkFits(const FieldDef& field, const Cell& cell, const std::string& where) {
    if (!fits(field, cell)) {
        throw EDatabaseError("Valor de " + std::to_string(utf8Length(*cell)) + " caracteres" + where +
                             " excede o tamanho do campo '" + field.name + "' (" +
                             std::to_string(field.size) + ").");
    }
}

// Posts a pending record before the cursor moves or a new insert begins. If Post raises because a
// required field is null, the caller stops there too and the record stays open with its values.
void TDataSet::checkBrowseMode() {
    if (state_ == dsInsert || state_ == dsEdit) {
        Post();
    }
}

void TDataSet::beginInsert(std::size_t position) {
    checkActive();
    checkBrowseMode();
    // One null cell per field, so every field index is valid in the buffer before anything is
    // written.
    buffer_.assign(fields_.size(), std::nullopt);
    insertAt_ = std::min(position, rows_.size());
    setState(dsInsert);
    notify(TDataEvent::DataChange);
}

void TDataSet::Insert() {
    checkCanModify();
    beginInsert(current_);
}

void TDataSet::Append() {
    checkCanModify();
    beginInsert(rows_.size());
}

void TDataSet::Edit() {
    checkCanModify();
    checkActive();
    if (state_ == dsInsert || state_ == dsEdit) {
        return;
    }
    if (rows_.empty()) {
        throw EDatabaseError("Não é possível editar um conjunto de dados vazio.");
    }
    // The edit works on a copy, so Cancel needs only to drop it. No DataChange follows, since the
    // values shown are still the same.
    buffer_ = rows_[current_];
    setState(dsEdit);
}

void TDataSet::Post() {
    checkActive();
    if (state_ == dsBrowse) {
        return;
    }
    for (const auto& field : fields_) {
        // Only a null cell is refused; an empty text counts as a value. The check comes before any
        // change, so after a failure the dataset is still in insert or edit state.
        if (field->Required() && !buffer_[field->Index()]) {
            throw EDatabaseError("Campo '" + field->FieldName() + "' deve ter um valor.");
        }
    }
    if (state_ == dsInsert) {
        // insertAt_ 1 in rows A, B gives A, new, B, and the new row becomes the current one.
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(insertAt_), std::move(buffer_));
        current_ = insertAt_;
        bof_ = eof_ = false;
        buffer_.clear();
        setState(dsBrowse);
        // Called once the row is in place and the state is browse, because the hook reads rows()
        // at this index.
        rowInserted(current_);
    } else {
        // Every post of an edit is told, changed or not: a client dataset logs it as a modified record
        // and sends it, as the familiar toolkit does.
        const Row before = std::exchange(rows_[current_], std::move(buffer_));
        buffer_.clear();
        setState(dsBrowse);
        // The hook receives the replaced values, which no longer exist in rows_.
        rowModified(current_, before);
    }
    notify(TDataEvent::DataChange);
}

void TDataSet::Cancel() {
    if (state_ != dsInsert && state_ != dsEdit) {
        return;
    }
    buffer_.clear();
    setState(dsBrowse);
    // The fields read from rows_ again, so whatever shows them has to refresh.
    notify(TDataEvent::DataChange);
}

void TDataSet::Delete() {
    checkCanModify();
    checkActive();
    if (state_ == dsInsert) {
        // The new record was never in rows_, so there is no row to remove and no hook to call.
        Cancel();
        return;
    }
    if (rows_.empty()) {
        throw EDatabaseError("Não é possível excluir de um conjunto de dados vazio.");
    }
    // Deleting during an edit discards the unposted values; the hook sees the row as last posted.
    buffer_.clear();
    setState(dsBrowse);
    // Must come before the erase, since the hook copies the row from rows().
    rowDeleting(current_);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(current_));
    // The cursor moves to the row that followed. Deleting the last of three leaves current_ at 2
    // with two rows, so it steps back to 1.
    if (current_ >= rows_.size() && !rows_.empty()) {
        current_ = rows_.size() - 1;
    }
    bof_ = eof_ = rows_.empty();
    notify(TDataEvent::DataChange);
}

// ---- TDataSet: observers ----

void TDataSet::setState(TDataSetState state) {
    if (state != state_) {
        // Set before the notification, so an observer that asks State() gets the new one. Loading
        // again while in browse state sends no StateChange.
        state_ = state;
        notify(TDataEvent::StateChange);
    }
}

int TDataSet::addObserver(Observer observer) {
    observers_.emplace_back(nextObserverId_, std::move(observer));
    return nextObserverId_++;
}

void TDataSet::removeObserver(int id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void TDataSet::notify(TDataEvent event, const TField* field) {
    if (observers_.empty()) {
        return;
    }
    // A copy, so that an observer may add or remove observers while being told.
    const auto observers = observers_;
    // An observer added during this round is not in the copy and first hears the next event.
    for (const auto& [id, observer] : observers) {
        observer(event, field);
    }
}

} // namespace dimesc::data
