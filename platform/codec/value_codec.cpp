/*
 * Writes variants as JSON text and reads them back, by recursion on both sides. ValueWriter picks
 * the form by the variant's kind and appends to one string; ValueReader picks the branch by the
 * next character and raises at the first fault, so a caller gets a whole value or none. Both sides
 * share the name tables for field types and change operations. Members of an object may come in
 * either order, so row widths are checked only once the whole packet or delta is read.
 * PacketEncoder produces the packet form piecemeal: constructor, then addRow for each row, then
 * finish.
 */
#include "platform/codec/value_codec.h"

#include "platform/data/row_recycling.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace dimesc::net {

using data::Cell;
using data::Change;
using data::ChangeOp;
using data::DataPacket;
using data::Date;
using data::DeltaPacket;
using data::FieldDef;
using data::FieldType;
using data::Row;
using data::Variant;
using data::VariantArray;

namespace {

// The wire's names of field types and change operations, for writing and reading alike.
template <class E, std::size_t N> using NameTable = std::array<std::pair<E, std::string_view>, N>;

constexpr NameTable<FieldType, 5> FieldTypeNames{{{FieldType::String, "string"},
                                                  {FieldType::Integer, "integer"},
                                                  {FieldType::Double, "double"},
                                                  {FieldType::Boolean, "boolean"},
                                                  {FieldType::Date, "date"}}};

constexpr NameTable<ChangeOp, 3> ChangeOpNames{
    {{ChangeOp::Insert, "insert"}, {ChangeOp::Modify, "modify"}, {ChangeOp::Delete, "delete"}}};

// A kind missing from the table comes out under the table's first name, with no error, so a new
// enumerator needs its own entry.
template <class E, std::size_t N> std::string_view nameOf(const NameTable<E, N>& table, E kind) {
    for (const auto& [k, name] : table) {
        if (k == kind) {
            return name;
        }
    }
    return table.front().second;
}

// The match is exact, case included: "Integer" finds nothing. The first match wins, so names
// within a table must differ. An unknown name gives nullopt, which the callers turn into a Value
// fault naming it.
template <class E, std::size_t N>
std::optional<E> kindNamed(const NameTable<E, N>& table, std::string_view name) {
    for (const auto& [kind, n] : table) {
        if (n == name) {
            return kind;
        }
    }
    return std::nullopt;
}

} // namespace

// ---- writer ----

void ValueWriter::value(const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Null:
        json_.raw("null");
        break;
    case Variant::Kind::String:
        json_.string(v.asString());
        break;
    case Variant::Kind::Integer:
        json_.integer(v.asInteger());
        break;
    case Variant::Kind::Double:
        json_.real(v.asDouble());
        break;
    case Variant::Kind::Boolean:
        json_.raw(v.asBoolean() ? "true" : "false");
        break;
    case Variant::Kind::Date:
        // The date goes out unescaped between the quotes, so iso() must give nothing that JSON
        // would need to escape.
        json_.raw("{\"$date\":\"");
        json_.raw(v.asDate().iso());
        json_.raw("\"}");
        break;
    case Variant::Kind::Array:
        array(v.asArray());
        break;
    case Variant::Kind::Packet:
        packet(v.asPacket());
        break;
    case Variant::Kind::Delta:
        delta(v.asDelta());
        break;
    case Variant::Kind::Encoded:
        // What was written so far must move to the pieces before the encoded value joins them, or
        // the order would break. Writing then goes on in an emptied string, and the text after the
        // last encoded value stays there for the caller to append. For the array 1, encoded, 2 the
        // pieces get "[1," and the encoded text, while ",2]" is left in the string.
        if (pieces_ != nullptr) {
            pieces_->append(std::exchange(json_.out(), {}));
            pieces_->share(v);
        } else {
            json_.raw(v.asEncoded().text);
        }
        break;
    }
}

void ValueWriter::array(const VariantArray& items) {
    json_.raw('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            json_.raw(',');
        }
        value(items[i]);
    }
    json_.raw(']');
}

void ValueWriter::packet(const DataPacket& packet) {
    packetStart(packet.fields);
    for (std::size_t i = 0; i < packet.rows.size(); ++i) {
        if (i > 0) {
            json_.raw(',');
        }
        row(packet.rows[i]);
    }
    packetEnd();
}

// Leaves the rows array open: the caller writes the rows with commas between them, then calls
// packetEnd, whose "]}}" closes the array, the $packet object and the outer object.
void ValueWriter::packetStart(const std::vector<FieldDef>& defs) {
    json_.raw("{\"$packet\":{\"fields\":");
    fields(defs);
    json_.raw(",\"rows\":[");
}

// Gives the same text as row() does for cells that all hold a text. There is no way to pass a null
// here: an empty view is written as "", which reads back as an empty text and not as null.
void ValueWriter::textRow(std::initializer_list<std::string_view> cells) {
    json_.raw('[');
    bool first = true;
    for (const std::string_view cell : cells) {
        if (!first) {
            json_.raw(',');
        }
        first = false;
        json_.string(cell);
    }
    json_.raw(']');
}

void ValueWriter::delta(const DeltaPacket& delta) {
    json_.raw("{\"$delta\":{\"fields\":");
    fields(delta.fields);
    json_.raw(",\"changes\":[");
    for (std::size_t i = 0; i < delta.changes.size(); ++i) {
        const Change& change = delta.changes[i];
        if (i > 0) {
            json_.raw(',');
        }
        json_.raw("{\"op\":\"");
        json_.raw(nameOf(ChangeOpNames, change.op));
        json_.raw('"');
        // An insert carries only "new", a delete only "old", a modify both. ValueReader::change
        // refuses any other combination, so the two must be altered together.
        if (change.op != ChangeOp::Insert) {
            json_.raw(",\"old\":");
            row(change.oldRow);
        }
        if (change.op != ChangeOp::Delete) {
            json_.raw(",\"new\":");
            row(change.newRow);
        }
        json_.raw('}');
    }
    json_.raw("]}}");
}

// The size is written for each field, whatever its type, though the reader accepts a field without
// one.
void ValueWriter::fields(const std::vector<FieldDef>& defs) {
    json_.raw('[');
    for (std::size_t i = 0; i < defs.size(); ++i) {
        if (i > 0) {
            json_.raw(',');
        }
        json_.raw("{\"name\":");
        json_.string(defs[i].name);
        json_.raw(",\"type\":\"");
        json_.raw(nameOf(FieldTypeNames, defs[i].type));
        json_.raw("\",\"size\":");
        json_.integer(defs[i].size);
        json_.raw('}');
    }
    json_.raw(']');
}

void ValueWriter::row(const Row& cells) {
    json_.raw('[');
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            json_.raw(',');
        }
        if (cells[i]) {
            json_.string(*cells[i]);
        } else {
            json_.raw("null");
        }
    }
    json_.raw(']');
}

// The figure only guides a reservation, so it may miss on either side: text that needs escaping
// takes more room than its size() tells, and kinds without a case count as a flat 32.
std::size_t estimateSize(const Variant& v) {
    const auto rowsSize = [](const std::vector<Row>& rows) {
        std::size_t size = 0;
        for (const Row& row : rows) {
            // Two brackets, then two quotes and a comma for each cell. A row of "ab" and null
            // counts 2 + 6 + 2 + 4 = 14, while its text ["ab",null] takes 11.
            size += 2 + row.size() * 3;
            for (const Cell& cell : row) {
                size += cell ? cell->size() : 4;
            }
        }
        return size;
    };
    switch (v.kind()) {
    case Variant::Kind::String:
        return v.asString().size() + 8;
    case Variant::Kind::Array: {
        std::size_t size = 2;
        for (const Variant& item : v.asArray()) {
            size += estimateSize(item) + 1;
        }
        return size;
    }
    case Variant::Kind::Packet:
        return 256 + v.asPacket().fields.size() * 64 + rowsSize(v.asPacket().rows);
    case Variant::Kind::Encoded:
        return v.asEncoded().text.size();
    default:
        return 32;
    }
}

// ---- reader ----

Variant ValueReader::value(bool* byRef) {
    // One character is enough to choose the branch, since no two forms start alike. Whatever fits
    // no case is handed to number() to judge.
    switch (in_.peek()) {
    case '"':
        return in_.string();
    case '[': {
        VariantArray items;
        // The elements are read without byRef, so a $byref inside an array is refused as an
        // unknown object.
        in_.array([&] { items.push_back(value()); });
        return items;
    }
    case '{':
        return tagged(byRef);
    case 't':
        in_.literal("true");
        return true;
    case 'f':
        in_.literal("false");
        return false;
    case 'n':
        in_.literal("null");
        return {};
    default:
        return in_.number();
    }
}

// Reads a whole value first and then looks at its kind, so a number in quotes, such as "12", is
// refused as well. `what` names the member in the message.
std::int64_t ValueReader::integer(const char* what) {
    const Variant v = value();
    if (v.kind() != Variant::Kind::Integer) {
        in_.fail(Fault::Value, std::string(what) + " deve ser um número inteiro");
    }
    return v.asInteger();
}

// Looks ahead before reading, so that the fault can name the member that should have been a text.
std::string ValueReader::text(const char* what) {
    if (in_.peek() != '"') {
        in_.fail(Fault::Value, std::string(what) + " deve ser um texto");
    }
    return in_.string();
}

// {"$date": ...}, {"$packet": ...} or {"$delta": ...}, exactly one member; with `byRef` given, also
// {"$byref": V}, which sets it.
Variant ValueReader::tagged(bool* byRef) {
    in_.expect('{');
    // The braces are read by hand here, not through in_.object, so enter() needs its matching
    // leave() once the closing brace is read.
    in_.enter();
    if (in_.peek() != '"') {
        in_.fail(Fault::Value, "objeto de valor vazio");
    }
    const std::string key = in_.string();
    in_.expect(':');
    Variant result;
    if (key == "$date") {
        result = date();
    } else if (key == "$packet") {
        result = packet();
    } else if (key == "$delta") {
        result = delta();
    } else if (key == "$byref" && byRef) {
        // The inner value is read without byRef, so one $byref cannot wrap another. The flag is
        // set only after that value was read without a fault.
        result = value();
        *byRef = true;
    } else {
        in_.fail(Fault::Value,
                 "objeto de valor desconhecido '" + key + "' (esperado $date, $packet ou $delta)");
    }
    // A comma is caught here to give a message of its own; anything else but a closing brace is
    // left to expect().
    if (in_.peek() == ',') {
        in_.fail(Fault::Value, "objeto de valor com mais de um membro");
    }
    in_.expect('}');
    in_.leave();
    return result;
}

Date ValueReader::date() {
    const std::string iso = text("$date");
    // Turns the exception for a malformed or impossible date into a Value fault, so that callers
    // meet the same kind of error as for other bad values.
    try {
        return Date::fromIso(iso);
    } catch (const std::invalid_argument&) {
        in_.fail(Fault::Value, "$date '" + iso + "' não é uma data AAAA-MM-DD válida");
    }
}

std::vector<FieldDef> ValueReader::fields() {
    std::vector<FieldDef> defs;
    in_.array([&] {
        FieldDef def;
        bool named = false;
        bool typed = false;
        // Made anew for each field, as are the two flags, so that "name" in one field does not
        // count as a repeat of "name" in the one before.
        json::MemberOnce once(in_, Fault::Value, "em um campo");
        in_.object([&](const std::string& key) {
            once(key);
            if (key == "name") {
                def.name = text("name do campo");
                named = true;
            } else if (key == "type") {
                const std::string name = text("type do campo");
                const auto type = kindNamed(FieldTypeNames, name);
                if (!type) {
                    in_.fail(Fault::Value, "tipo de campo desconhecido '" + name + "'");
                }
                def.type = *type;
                typed = true;
            } else if (key == "size") {
                const std::int64_t size = integer("size do campo");
                // Checked while still 64 bits wide: the upper limit fits a 32-bit int, so the cast
                // below cannot change the value.
                if (size < 0 || size > 1'000'000'000) {
                    in_.fail(Fault::Value, "size do campo fora do intervalo");
                }
                def.size = static_cast<int>(size);
            } else {
                in_.fail(Fault::Value, "membro desconhecido '" + key + "' em um campo");
            }
        });
        // Only name and type are required; without a size, def.size keeps the default of FieldDef.
        if (!named || !typed) {
            in_.fail(Fault::Value, "campo sem name ou type");
        }
        defs.push_back(std::move(def));
    });
    return defs;
}

// One row: strings or nulls. `width` is a hint for the allocation (0 when the fields are not known yet).
Row ValueReader::row(std::size_t width, const char* where) {
    Row cells;
    readRow(cells, width, where);
    return cells;
}

void ValueReader::readRow(Row& cells, std::size_t width, const char* where,
                          std::vector<std::size_t>* longest) {
    cells.reserve(width);
    // Counts the cells read from this row, apart from cells.size(), which may still include cells
    // of an earlier row. Those are overwritten in place, and new ones are added only when they run
    // out.
    std::size_t count = 0;
    in_.array([&] {
        if (count == cells.size()) {
            cells.emplace_back();
        }
        Cell& cell = cells[count++];
        const char c = in_.peek();
        if (c == '"') {
            if (cell) {
                cell->clear();
            } else {
                cell.emplace();
            }
            in_.string(*cell);
            if (longest != nullptr) {
                // Grows only as far as the last column that held a text, so after a row of "ab",
                // null, null it has one entry, 2. packet() fills in the rest.
                if (longest->size() < count) {
                    longest->resize(count);
                }
                (*longest)[count - 1] = std::max((*longest)[count - 1], cell->size());
            }
        } else if (c == 'n') {
            in_.literal("null");
            cell.reset();
        } else {
            in_.fail(Fault::Value, std::string("célula ") + where + " deve ser um texto ou null");
        }
    });
    // Drops what is left of a longer earlier row: with 5 old cells and 3 read, the last 2 go.
    // Without this they would pass for data of this row.
    cells.resize(count);
}

// `where` names the row; it is built only for the message, as this check runs on every row of a page.
template <class Where> void ValueReader::checkWidth(const Row& cells, std::size_t width, Where where) {
    if (cells.size() != width) {
        in_.fail(Fault::Value, where() + " tem " + std::to_string(cells.size()) + " células; são " +
                                   std::to_string(width) + " campos");
    }
}

DataPacket ValueReader::packet() {
    DataPacket packet;
    std::vector<std::size_t> longest;
    bool hasFields = false;
    bool hasRows = false;
    json::MemberOnce once(in_, Fault::Value, "em $packet");
    in_.object([&](const std::string& key) {
        once(key);
        if (key == "fields") {
            packet.fields = fields();
            hasFields = true;
        } else if (key == "rows") {
            // Into the rows a dataset let go of, when there are any: their cells' memory is reused.
            std::vector<Row>& rows = packet.rows;
            // Taken before recycled rows come in, so it stays 0 and they are overwritten from the
            // first one on.
            std::size_t count = rows.size();
            if (count == 0) {
                rows = data::reusableRows();
            }
            in_.array([&] {
                if (count == rows.size()) {
                    rows.emplace_back();
                }
                readRow(rows[count++], packet.fields.size(), "de uma linha do pacote", &longest);
            });
            // Recycled rows beyond those read still hold old contents and must go: of 100 recycled
            // rows, a packet of 40 keeps 40.
            rows.resize(count);
            hasRows = true;
        } else {
            in_.fail(Fault::Value, "membro desconhecido '" + key + "' em $packet");
        }
    });
    if (!hasFields || !hasRows) {
        in_.fail(Fault::Value, "$packet sem fields ou rows");
    }
    // Has to wait for the end of the object: when "rows" comes before "fields", the rows are read
    // with a width of 0 as their hint. Rows are numbered from 1 in the message.
    for (std::size_t i = 0; i < packet.rows.size(); ++i) {
        checkWidth(packet.rows[i], packet.fields.size(),
                   [i] { return "a linha " + std::to_string(i + 1) + " do pacote"; });
    }
    // Every row is as wide as the fields by now, so the figures are one for each field.
    longest.resize(packet.fields.size());
    // Columns that held no text in any row, or a packet without rows, have 0 here.
    packet.longestText = std::move(longest);
    return packet;
}

Change ValueReader::change(std::size_t width) {
    Change change;
    bool hasOp = false;
    bool hasOld = false;
    bool hasNew = false;
    json::MemberOnce once(in_, Fault::Value, "em uma alteração do delta");
    in_.object([&](const std::string& key) {
        once(key);
        if (key == "op") {
            const std::string name = text("op");
            const auto op = kindNamed(ChangeOpNames, name);
            if (!op) {
                in_.fail(Fault::Value, "op desconhecida '" + name + "' em $delta");
            }
            change.op = *op;
            hasOp = true;
        } else if (key == "old") {
            change.oldRow = row(width, "de uma linha old do delta");
            hasOld = true;
        } else if (key == "new") {
            change.newRow = row(width, "de uma linha new do delta");
            hasNew = true;
        } else {
            in_.fail(Fault::Value, "membro desconhecido '" + key + "' em uma alteração do delta");
        }
    });
    // When "op" is missing these two follow the default op and mean nothing, but hasOp then fails
    // the test below anyway. An insert with "old" fails because hasOld is true and needsOld false.
    const bool needsOld = change.op != ChangeOp::Insert;
    const bool needsNew = change.op != ChangeOp::Delete;
    if (!hasOp || hasOld != needsOld || hasNew != needsNew) {
        in_.fail(Fault::Value, "alteração '" + std::string(nameOf(ChangeOpNames, change.op)) +
                                   "' do delta sem op ou com old/new errados");
    }
    return change;
}

DeltaPacket ValueReader::delta() {
    DeltaPacket delta;
    bool hasFields = false;
    bool hasChanges = false;
    json::MemberOnce once(in_, Fault::Value, "em $delta");
    in_.object([&](const std::string& key) {
        once(key);
        if (key == "fields") {
            delta.fields = fields();
            hasFields = true;
        } else if (key == "changes") {
            // The width is 0 here if "changes" precedes "fields"; it serves only to reserve
            // memory.
            in_.array([&] { delta.changes.push_back(change(delta.fields.size())); });
            hasChanges = true;
        } else {
            in_.fail(Fault::Value, "membro desconhecido '" + key + "' em $delta");
        }
    });
    if (!hasFields || !hasChanges) {
        in_.fail(Fault::Value, "$delta sem fields ou changes");
    }
    const std::size_t width = delta.fields.size();
    for (std::size_t i = 0; i < delta.changes.size(); ++i) {
        const Change& c = delta.changes[i];
        const auto where = [i] { return "a alteração " + std::to_string(i + 1) + " do delta"; };
        // Only the rows that the operation carries are checked. The other one was never read and
        // is empty, so it would fail against any delta that has fields.
        if (c.op != ChangeOp::Insert) {
            checkWidth(c.oldRow, width, where);
        }
        if (c.op != ChangeOp::Delete) {
            checkWidth(c.newRow, width, where);
        }
    }
    return delta;
}

// ---- values ----

void appendValue(std::string& out, const Variant& value) {
    ValueWriter(out).value(value);
}

std::string encodeValue(const Variant& value) {
    std::string out;
    out.reserve(estimateSize(value));
    appendValue(out, value);
    return out;
}

// Called without byRef, so a $byref is refused even at the top. expectEnd() turns down text after
// the value, as in "1 2".
Variant decodeValue(std::string_view json) {
    json::Reader in(json);
    Variant value = ValueReader(in).value();
    in.expectEnd();
    return value;
}

// Writes the opening and the fields at once, so `fields` is not needed after construction; only
// their number is kept, to check the rows.
PacketEncoder::PacketEncoder(const std::vector<FieldDef>& fields, std::size_t reserveBytes)
    : width_(fields.size()) {
    out_.reserve(reserveBytes);
    ValueWriter(out_).packetStart(fields);
}

void PacketEncoder::addRow(std::initializer_list<std::string_view> cells) {
    // Checked before anything is written, so a row of the wrong width leaves the text and the row
    // count as they were.
    if (cells.size() != width_) {
        throw EWireError(EWireError::Fault::Value, "Linha de " + std::to_string(cells.size()) +
                                                       " células em um pacote de " + std::to_string(width_) +
                                                       " campos não pode ser enviada.");
    }
    // Each call uses a new ValueWriter, so the row count is what tells whether a comma is due.
    if (rows_ > 0) {
        out_ += ',';
    }
    ValueWriter(out_).textRow(cells);
    ++rows_;
}

// Moves the text out, so the encoder is spent afterwards; the && makes callers say so, as in
// std::move(encoder).finish(). With no rows added the text ends in "rows":[]}}, a valid empty
// packet.
data::EncodedValue PacketEncoder::finish() && {
    ValueWriter(out_).packetEnd();
    return data::EncodedValue{std::move(out_)};
}

} // namespace dimesc::net
