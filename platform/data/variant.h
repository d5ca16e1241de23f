#pragma once
// The value that travels between the module, its datasets and the application server: the
// automation variant of the original platform, reduced to what the system uses.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dimesc::data {

// A calendar date without time of day. Valid dates only; see isValid().
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;

    friend auto operator<=>(const Date&, const Date&) = default;
    bool isValid() const;
    std::string iso() const;                      // "YYYY-MM-DD"
    static Date fromIso(const std::string& text); // throws std::invalid_argument
};

int daysInMonth(int month, int year);

// Number of characters (code points) of a UTF-8 text; field sizes count characters, not bytes.
std::size_t utf8Length(std::string_view text);

// Field names compare without regard to (ASCII) case.
bool sameName(std::string_view a, std::string_view b);

enum class FieldType { String, Integer, Double, Boolean, Date };

struct FieldDef {
    std::string name;
    FieldType type = FieldType::String;
    int size = 0; // maximum length in characters for strings; 0 means no declared limit
    friend bool operator==(const FieldDef&, const FieldDef&) = default;
};

// A cell is a text or null; typed fields carry their canonical text (dates as ISO, numbers as decimal).
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// A record set as the server hands it over: named fields and whole rows.
struct DataPacket {
    std::vector<FieldDef> fields;
    std::vector<Row> rows;
    // What the decoder of a received packet found while reading it, so that loading the packet need not
    // walk its rows again: the bytes of the longest text of each column, every row being as wide as
    // `fields`. Empty when not known; code that changes the rows of a decoded packet must clear it.
    std::vector<std::size_t> longestText = {};

    int fieldIndex(const std::string& name) const; // -1 when absent (names compare case-insensitively)
    // The same fields and rows.
    friend bool operator==(const DataPacket& a, const DataPacket& b) {
        return a.fields == b.fields && a.rows == b.rows;
    }
};

enum class ChangeOp { Insert, Modify, Delete };

struct Change {
    ChangeOp op = ChangeOp::Insert;
    Row oldRow; // empty for Insert
    Row newRow; // empty for Delete
    friend bool operator==(const Change&, const Change&) = default;
};

// The pending changes of a client dataset, in the order they were posted.
struct DeltaPacket {
    std::vector<FieldDef> fields;
    std::vector<Change> changes;
    friend bool operator==(const DeltaPacket&, const DeltaPacket&) = default;
};

class Variant;
using VariantArray = std::vector<Variant>;

// A value already written in the wire's form. A server that sends one large value more than once, or
// knows it will send it, encodes it ahead of the call; only the wire layer makes sense of the text.
struct EncodedValue {
    std::string text;
    // Whatever must live as long as the text is held, such as the memory counted for it while it is sent.
    std::shared_ptr<const void> holds = nullptr;
    friend bool operator==(const EncodedValue& a, const EncodedValue& b) { return a.text == b.text; }
};

// Raised when a variant is read as a type it cannot be converted to, e.g.
// "Valor do tipo array não pode ser lido como texto".
class EVariantError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Variant {
  public:
    enum class Kind { Null, String, Integer, Double, Boolean, Date, Array, Packet, Delta, Encoded };

    Variant() = default;
    Variant(std::nullptr_t) {}
    Variant(std::string s) : value_(std::move(s)) {}
    Variant(const char* s) : value_(std::string(s)) {}
    Variant(std::int64_t i) : value_(i) {}
    Variant(int i) : value_(static_cast<std::int64_t>(i)) {}
    Variant(double d) : value_(d) {}
    Variant(bool b) : value_(b) {}
    Variant(Date d) : value_(d) {}
    Variant(VariantArray a) : value_(std::make_shared<VariantArray>(std::move(a))) {}
    Variant(DataPacket p) : value_(std::make_shared<DataPacket>(std::move(p))) {}
    Variant(DeltaPacket d) : value_(std::make_shared<DeltaPacket>(std::move(d))) {}
    Variant(EncodedValue e) : value_(std::make_shared<const EncodedValue>(std::move(e))) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isArray() const { return kind() == Kind::Array; }

    // Conversions follow the automation rules the module relies on: numbers and Booleans read as text,
    // null reads as an empty text; anything else that does not fit raises EVariantError.
    //   asString:  integers in decimal, doubles in their shortest form ("50000", "0.5"), Booleans as
    //              "True"/"False", dates as "YYYY-MM-DD".
    //   asInteger: integers; doubles rounded to the nearest (ties to even); Booleans as 1/0; a text that
    //              holds a whole number (blanks around it allowed).
    //   asDouble:  numbers; Booleans as 1/0; a text that holds a number with a '.' decimal point.
    //   asBoolean: Booleans; numbers (non-zero is true); the texts "True"/"False" in any case, or a whole
    //              number.
    //   asDate:    dates; a text "YYYY-MM-DD".
    // Null reads as nothing but the empty text.
    std::string asString() const;
    std::int64_t asInteger() const;
    double asDouble() const;
    bool asBoolean() const;
    Date asDate() const;
    const VariantArray& asArray() const;
    const DataPacket& asPacket() const;
    const DeltaPacket& asDelta() const;
    const EncodedValue& asEncoded() const;

    // Take the array or packet out of a variant that is about to be dropped: moved when this variant is
    // its only holder, copied when it is shared. Raise EVariantError like asArray()/asPacket().
    VariantArray takeArray() &&;
    DataPacket takePacket() &&;

    // The Portuguese name of the kind, as the conversion errors show it ("texto", "array", ...).
    std::string kindName() const;
    static std::string kindName(Kind kind);

    friend bool operator==(const Variant& a, const Variant& b);

  private:
    std::variant<std::monostate, std::string, std::int64_t, double, bool, Date, std::shared_ptr<VariantArray>,
                 std::shared_ptr<DataPacket>, std::shared_ptr<DeltaPacket>,
                 std::shared_ptr<const EncodedValue>>
        value_;
};

} // namespace dimesc::data
