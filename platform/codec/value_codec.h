#pragma once
// The wire's values in JSON: scalars, arrays, dates ({"$date":...}), data packets ({"$packet":...}) and
// change deltas ({"$delta":...}), both ways.

#include "platform/codec/json_text.h"
#include "platform/codec/wire_error.h"
#include "platform/codec/wire_text.h"
#include "platform/data/variant.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dimesc::net {

// Values. A double is always written with a fraction or an exponent; a non-finite double cannot be
// written (EWireError). An encoded value is written as its text stands: encodeValue gives that text.
// decodeValue reads exactly one value (blanks around it allowed).
std::string encodeValue(const data::Variant& value);
void appendValue(std::string& out, const data::Variant& value);
data::Variant decodeValue(std::string_view json);

// Writes a data packet into its wire form row after row, for a large packet that need not be held as
// rows first. finish() gives the text encodeValue gives for the packet of those fields and rows.
class PacketEncoder {
  public:
    explicit PacketEncoder(const std::vector<data::FieldDef>& fields, std::size_t reserveBytes = 0);

    // One text per field. Raises EWireError for a row of another width or a text that is not UTF-8;
    // the packet is then unfinished and is to be dropped.
    void addRow(std::initializer_list<std::string_view> cells);
    std::size_t rowCount() const { return rows_; }
    data::EncodedValue finish() &&;

  private:
    std::string out_;
    std::size_t width_;
    std::size_t rows_ = 0;
};

// ---- building blocks of the messages that carry values ----

// A rough size of the JSON of a value, so that a large message is written into one allocation.
std::size_t estimateSize(const data::Variant& value);

// Writes values. With `pieces`, an encoded value goes in by reference, after what was written before it.
class ValueWriter {
  public:
    explicit ValueWriter(std::string& out) : json_(out) {}
    ValueWriter(std::string& out, WireText& pieces) : json_(out), pieces_(&pieces) {}

    void value(const data::Variant& v);
    void array(const data::VariantArray& items);
    void packetStart(const std::vector<data::FieldDef>& defs);
    void packetEnd() { json_.raw("]}}"); }
    void textRow(std::initializer_list<std::string_view> cells);
    json::Writer& json() { return json_; }

  private:
    void packet(const data::DataPacket& packet);
    void delta(const data::DeltaPacket& delta);
    void fields(const std::vector<data::FieldDef>& defs);
    void row(const data::Row& cells);

    json::Writer json_;
    WireText* pieces_ = nullptr;
};

// Reads values from a JSON reader.
class ValueReader {
  public:
    explicit ValueReader(json::Reader& in) : in_(in) {}

    // A value of the wire. `byRef`, where given, admits an argument wrapped in $byref (at the top level of
    // params only) and tells whether it was.
    data::Variant value(bool* byRef = nullptr);
    std::int64_t integer(const char* what);
    std::string text(const char* what);

  private:
    using Fault = EWireError::Fault;

    data::Variant tagged(bool* byRef);
    data::Date date();
    std::vector<data::FieldDef> fields();
    data::Row row(std::size_t width, const char* where);
    // Reads a row into `cells`, reusing the memory of the cells it holds.
    // Also keeps in `longest` (when given) the bytes of the longest text of each column so far.
    void readRow(data::Row& cells, std::size_t width, const char* where,
                 std::vector<std::size_t>* longest = nullptr);
    template <class Where> void checkWidth(const data::Row& cells, std::size_t width, Where where);
    data::DataPacket packet();
    data::Change change(std::size_t width);
    data::DeltaPacket delta();

    json::Reader& in_;
};

} // namespace dimesc::net
