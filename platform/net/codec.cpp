/*
 * Turns values, requests and responses into JSON-RPC 2.0 text and back. Writer appends JSON to a
 * string its caller owns; Reader is a recursive-descent parser that moves one cursor over the
 * caller's text. Dates, packets and deltas travel as objects with a single tag member, which is
 * how the reader tells them from plain texts and arrays. A result can also be built as a list of
 * pieces, so that values encoded earlier are not copied. Refused input or output raises
 * EWireError, whose fault separates bad syntax, bad values and a wrong message frame.
 */
#include "platform/net/codec.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr int MaxDepth = 64; // nesting beyond this is refused rather than risking the stack

// ---- UTF-8 ----

// Length of the valid UTF-8 sequence starting at p (whose first byte is >= 0x80), 0 when invalid.
std::size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
    // The first byte fixes the length and the range of the second byte; that range is where
    // overlong forms, surrogates and too large codes show. Later bytes need only be continuation
    // bytes.
    const unsigned char c = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80; // allowed range of the second byte
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = c == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        // 0x80 to 0xBF are continuation bytes and cannot start a sequence, 0xC0 and 0xC1 could
        // only start overlong forms, and 0xF5 upwards would pass U+10FFFF.
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is refused without
    // reading p[1] beyond it.
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Writes one code point as one to four bytes. U+00E9 takes the second branch: 0xE9 >> 6 is 3,
// giving 0xC3, and the low six bits are 0x29, giving 0xA9. Surrogates are not checked here;
// unescape refuses or joins them before it calls.
void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Bytes that end a plain run inside a JSON string: quote, backslash, control characters, and the
// start of a multi-byte sequence (which is checked, then taken as is).
constexpr std::array<bool, 256> makeSpecialTable() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }
    return table;
}
// Has an entry for every value of an unsigned char, so the lookup needs no bounds check; the index
// must not be a plain char, which may be negative.
constexpr auto Special = makeSpecialTable();

// Skips the plain bytes from p on, a whole block at a time while the block is plain, so that the long texts
// of a reply page cost little more than a copy.
const unsigned char* skipPlain(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    // Sixteen at a time where the processor has it: as signed bytes, control characters and the bytes
    // from 0x80 on are both below 0x20.
    const __m128i blank = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Fewer than sixteen bytes left are handed to the eight-byte loop and the byte loop below, so
    // no load reads past the end.
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special =
            _mm_or_si128(_mm_cmplt_epi8(chunk, blank),
                         _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) {
            // Bit i of the mask stands for byte i of the block, so the lowest set bit is the first
            // special byte: a mask of binary 1000 returns p + 3.
            return p + std::countr_zero(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Non-zero exactly when some byte of x is zero: subtracting 1 from a zero byte sets its high
    // bit, and ~x rules out bytes that had it already. A borrow can also flag the byte above a
    // zero one, so the result tells that there is a hit, not where.
    const auto hasZeroByte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // XOR with a repeated character turns the bytes equal to it into zero, which makes the
        // zero test a search for quotes and backslashes.
        const std::uint64_t special = (word & highs)                           // >= 0x80
                                      | ((word - ones * 0x20) & ~word & highs) // < 0x20
                                      | hasZeroByte(word ^ (ones * '"')) | hasZeroByte(word ^ (ones * '\\'));
        // The word test does not give the position, so the byte loop below looks for it from the
        // start of this word.
        if (special != 0) {
            break;
        }
        p += 8;
    }
    while (p != end && !Special[*p]) {
        ++p;
    }
    return p;
}

// These names are what Reader::fieldType accepts; a type added to one must be added to the other,
// or packets written here cannot be read back.
const char* typeName(FieldType type) {
    switch (type) {
    case FieldType::String:
        return "string";
    case FieldType::Integer:
        return "integer";
    case FieldType::Double:
        return "double";
    case FieldType::Boolean:
        return "boolean";
    case FieldType::Date:
        return "date";
    }
    return "string";
}

// Reader::change compares against the same three names, so the two must stay in step.
const char* opName(ChangeOp op) {
    switch (op) {
    case ChangeOp::Insert:
        return "insert";
    case ChangeOp::Modify:
        return "modify";
    case ChangeOp::Delete:
        return "delete";
    }
    return "insert";
}

// ---- writer ----

class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}
    // Encoded values then go into `pieces` by reference, each after what was written before it.
    Writer(std::string& out, WireText& pieces) : out_(out), pieces_(&pieces) {}

    void value(const Variant& v) {
        switch (v.kind()) {
        case Variant::Kind::Null:
            out_ += "null";
            break;
        case Variant::Kind::String:
            string(v.asString());
            break;
        case Variant::Kind::Integer:
            integer(v.asInteger());
            break;
        case Variant::Kind::Double:
            real(v.asDouble());
            break;
        case Variant::Kind::Boolean:
            out_ += v.asBoolean() ? "true" : "false";
            break;
        case Variant::Kind::Date:
            // The tag keeps a date apart from a text with the same characters:
            // {"$date":"2024-05-01"} reads back as a date, "2024-05-01" as a string.
            out_ += "{\"$date\":\"";
            out_ += v.asDate().iso();
            out_ += "\"}";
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
            if (pieces_ != nullptr) {
                // The text written so far must become a piece before the shared one, or the order
                // on the wire would change. It leaves out_ empty, ready for what follows the
                // value.
                pieces_->append(std::exchange(out_, {}));
                pieces_->share(v);
            } else {
                out_ += v.asEncoded().text;
            }
            break;
        }
    }

    // Copies in runs: `run` marks the first byte not yet written, valid multi-byte sequences just
    // extend the run, and only a byte that needs an escape ends it. For a"b the run a is written,
    // then the escaped quote, then the run b.
    void string(std::string_view text) {
        out_ += '"';
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = p + text.size();
        const auto* run = p;
        while ((p = skipPlain(p, end)) != end) {
            if (*p >= 0x80) {
                const std::size_t length = utf8Sequence(p, end);
                if (length == 0) {
                    throw EWireError(EWireError::Fault::Value,
                                     "Texto com codificação UTF-8 inválida não pode ser enviado.");
                }
                p += length;
                continue;
            }
            out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            escape(*p);
            // The new run starts after the escaped byte, which escape() has already written.
            run = ++p;
        }
        out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        out_ += '"';
    }

    // The smallest 64-bit value takes 20 characters with its sign, so the buffer is large enough
    // and the result needs no error check.
    void integer(std::int64_t i) {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
        out_.append(buffer, result.ptr);
    }

    // Without a given precision to_chars writes the shortest text that reads back as the same
    // double, so a value survives the round trip unchanged. JSON has no form for infinity or NaN,
    // hence the check first.
    void real(double d) {
        if (!std::isfinite(d)) {
            throw EWireError(EWireError::Fault::Value, "Número real não finito não pode ser enviado.");
        }
        char buffer[40];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
        out_ += text;
        // A double always shows it is one, so that 50000.0 comes back as a double.
        if (text.find_first_of(".eE") == std::string_view::npos) {
            // The reader decides by the text alone: 3 would come back as an integer, while 2.5 and
            // 1e+30 already show that they are real.
            out_ += ".0";
        }
    }

    void array(const VariantArray& items) {
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) {
                out_ += ',';
            }
            value(items[i]);
        }
        out_ += ']';
    }

    // Start and end are methods of their own because PacketEncoder writes the same frame around
    // rows that it receives one by one. The fields go first, so the reader knows the row width
    // when it reaches the rows.
    void packet(const DataPacket& packet) {
        packetStart(packet.fields);
        for (std::size_t i = 0; i < packet.rows.size(); ++i) {
            if (i > 0) {
                out_ += ',';
            }
            row(packet.rows[i]);
        }
        packetEnd();
    }

    void packetStart(const std::vector<FieldDef>& defs) {
        out_ += "{\"$packet\":{\"fields\":";
        fields(defs);
        out_ += ",\"rows\":[";
    }

    void packetEnd() { out_ += "]}}"; }

    // For rows whose cells are all texts: an empty view is written as "" and there is no way to
    // write null, unlike row().
    void textRow(std::initializer_list<std::string_view> cells) {
        out_ += '[';
        bool first = true;
        for (const std::string_view cell : cells) {
            if (!first) {
                out_ += ',';
            }
            first = false;
            string(cell);
        }
        out_ += ']';
    }

    void delta(const DeltaPacket& delta) {
        out_ += "{\"$delta\":{\"fields\":";
        fields(delta.fields);
        out_ += ",\"changes\":[";
        for (std::size_t i = 0; i < delta.changes.size(); ++i) {
            const Change& change = delta.changes[i];
            if (i > 0) {
                out_ += ',';
            }
            out_ += "{\"op\":\"";
            out_ += opName(change.op);
            out_ += '"';
            // An insert carries only the new row, a delete only the old one and a modify both;
            // Reader::change refuses any other combination.
            if (change.op != ChangeOp::Insert) {
                out_ += ",\"old\":";
                row(change.oldRow);
            }
            if (change.op != ChangeOp::Delete) {
                out_ += ",\"new\":";
                row(change.newRow);
            }
            out_ += '}';
        }
        out_ += "]}}";
    }

  private:
    void escape(unsigned char c) {
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += static_cast<char>(c);
            return;
        }
        static constexpr char hex[] = "0123456789abcdef";
        const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out_.append(code, sizeof code);
    }

    void fields(const std::vector<FieldDef>& defs) {
        out_ += '[';
        for (std::size_t i = 0; i < defs.size(); ++i) {
            if (i > 0) {
                out_ += ',';
            }
            out_ += "{\"name\":";
            string(defs[i].name);
            out_ += ",\"type\":\"";
            out_ += typeName(defs[i].type);
            out_ += "\",\"size\":";
            integer(defs[i].size);
            out_ += '}';
        }
        out_ += ']';
    }

    // A cell without a value is written as null and an empty text as "", so the two stay different
    // on the other side.
    void row(const Row& cells) {
        out_ += '[';
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                out_ += ',';
            }
            if (cells[i]) {
                string(*cells[i]);
            } else {
                out_ += "null";
            }
        }
        out_ += ']';
    }

    std::string& out_;
    // Null means that encoded values are copied into out_; that is the mode of every writer here
    // but the one in encodeResultText.
    WireText* pieces_ = nullptr;
};

// A rough size of the JSON of a value, so that a large reply is written into one allocation.
std::size_t estimateSize(const Variant& v) {
    // Three bytes per cell stand for two quotes and a comma, two per row for the brackets. A row
    // of "ab" and null counts 2 + 6 + 2 + 4 = 14 bytes, where its JSON takes 11. Escapes are not
    // counted; a guess that is too low costs another allocation, not correctness.
    const auto rowsSize = [](const std::vector<Row>& rows) {
        std::size_t size = 0;
        for (const Row& row : rows) {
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

class Reader {
  public:
    explicit Reader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    using Fault = EWireError::Fault;

    // The position is the byte offset of p_ at the moment of the call, so methods that scan with a
    // local pointer store it in p_ first. It throws in every case, which is why value-returning
    // methods can end with it.
    [[noreturn]] void fail(Fault fault, const std::string& what) const {
        const char* prefix = fault == Fault::Syntax ? "JSON malformado" : "JSON inesperado";
        throw EWireError(fault,
                         std::string(prefix) + " na posição " + std::to_string(p_ - begin_) + ": " + what);
    }

    void skipBlanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    // Returns only when there is a character, so callers may read *p_ right after it without
    // testing for the end.
    char peek() {
        skipBlanks();
        if (p_ == end_) {
            fail(Fault::Syntax, "fim inesperado do texto");
        }
        return *p_;
    }

    void expect(char c) {
        if (peek() != c) {
            fail(Fault::Syntax, std::string("esperado '") + c + "'");
        }
        ++p_;
    }

    // True and consumed when the next character is c.
    bool accept(char c) {
        // At the end of the text this raises an error through peek() instead of returning false,
        // so an unclosed array or object fails here.
        if (peek() == c) {
            ++p_;
            return true;
        }
        return false;
    }

    void expectEnd() {
        skipBlanks();
        if (p_ != end_) {
            fail(Fault::Syntax, "texto após o fim do valor");
        }
    }

    // Elements of an array: calls item() for each, between the brackets.
    template <class F> void array(F item) {
        // The callback must consume exactly one element. A trailing comma is refused by the
        // callback itself: in [1,] it is called once more and meets the closing bracket.
        expect('[');
        enter();
        if (!accept(']')) {
            do {
                item();
            } while (accept(','));
            expect(']');
        }
        leave();
    }

    // Members of an object: calls member(key) for each, which must read the value.
    template <class F> void object(F member) {
        expect('{');
        enter();
        if (!accept('}')) {
            // One buffer serves all keys, so the reference passed to the callback holds this key
            // only until the next member. Repeated keys are not refused here: the callback is
            // simply called again.
            std::string key;
            do {
                if (peek() != '"') {
                    fail(Fault::Syntax, "esperado o nome de um membro entre aspas");
                }
                key.clear();
                string(key);
                expect(':');
                member(key);
            } while (accept(','));
            expect('}');
        }
        leave();
    }

    // Appends to `out` without clearing it, so callers pass an empty string or clear it first. The
    // scan uses the local p; p_ is brought up to date before each failure, each escape and the
    // return.
    void string(std::string& out) {
        expect('"');
        const auto* p = reinterpret_cast<const unsigned char*>(p_);
        const auto* end = reinterpret_cast<const unsigned char*>(end_);
        const auto* run = p;
        while (true) {
            // Stops at a quote, a backslash, a control character or a multi-byte sequence. The
            // tests below take the others in turn, so what reaches the last lines of the loop is a
            // backslash.
            p = skipPlain(p, end);
            if (p == end) {
                p_ = reinterpret_cast<const char*>(p);
                fail(Fault::Syntax, "texto sem aspas de fechamento");
            }
            if (*p == '"') {
                out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
                p_ = reinterpret_cast<const char*>(p + 1);
                return;
            }
            if (*p >= 0x80) {
                const std::size_t length = utf8Sequence(p, end);
                if (length == 0) {
                    p_ = reinterpret_cast<const char*>(p);
                    fail(Fault::Syntax, "texto com codificação UTF-8 inválida");
                }
                // The run is not broken: a checked sequence is copied later together with the
                // plain text around it.
                p += length;
                continue;
            }
            if (*p < 0x20) {
                p_ = reinterpret_cast<const char*>(p);
                fail(Fault::Syntax, "caractere de controle sem escape em um texto");
            }
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            // unescape() reads from p_, just behind the backslash, and leaves it behind the whole
            // escape, where the next run begins.
            p_ = reinterpret_cast<const char*>(p + 1);
            unescape(out);
            p = reinterpret_cast<const unsigned char*>(p_);
            run = p;
        }
    }

    std::string string() {
        std::string out;
        string(out);
        return out;
    }

    // A value of the wire: scalars, arrays and the tagged objects. `byRef`, where given, admits an
    // argument wrapped in $byref (at the top level of params only) and tells whether it was.
    Variant value(bool* byRef = nullptr) {
        // The first character decides the kind, and anything not listed goes to number(), which
        // refuses what does not start like one.
        switch (peek()) {
        case '"':
            return string();
        case '[': {
            VariantArray items;
            // The elements are read without `byRef`, so a $byref wrapper inside an array is
            // refused as an unknown object.
            array([&] { items.push_back(value()); });
            return items;
        }
        case '{':
            return tagged(byRef);
        case 't':
            literal("true");
            return true;
        case 'f':
            literal("false");
            return false;
        case 'n':
            literal("null");
            return {};
        default:
            return number();
        }
    }

    // Skips any JSON value (members of the framing that this side does not use).
    void skip() {
        // Checks the syntax of what it skips, so a malformed value fails even in an unused member.
        // Objects may have any keys here, whereas value() accepts just the tagged ones.
        switch (peek()) {
        case '"':
            string();
            break;
        case '[':
            array([&] { skip(); });
            break;
        case '{':
            object([&](const std::string&) { skip(); });
            break;
        case 't':
            literal("true");
            break;
        case 'f':
            literal("false");
            break;
        case 'n':
            literal("null");
            break;
        default:
            number();
        }
    }

    // Judges the number by how it was written: 5 passes, while 5.0 and 5e0 are read as doubles and
    // refused. The value has been consumed by then, so the reported position is behind it.
    std::int64_t integer(const char* what) {
        const Variant v = value();
        if (v.kind() != Variant::Kind::Integer) {
            fail(Fault::Value, std::string(what) + " deve ser um número inteiro");
        }
        return v.asInteger();
    }

    std::string text(const char* what) {
        if (peek() != '"') {
            fail(Fault::Value, std::string(what) + " deve ser um texto");
        }
        return string();
    }

  private:
    // Counts the containers open at this moment: the 64th is accepted, the 65th refused. A packet
    // takes four levels by itself: the tagged object, the packet object, the rows array and each
    // row.
    void enter() {
        if (++depth_ > MaxDepth) {
            fail(Fault::Syntax, "aninhamento profundo demais");
        }
    }
    void leave() { --depth_; }

    void literal(std::string_view word) {
        // The remaining length is tested first, so the comparison does not read past the end.
        // Letters after the word are not looked at here: nullx matches null, and the caller then
        // fails at the x.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
            fail(Fault::Syntax, "valor desconhecido");
        }
        p_ += word.size();
    }

    // Each digit shifts the code by four bits: 00e9 gives 0, 0, 0xE and then 0xE9. Capitals are
    // accepted too.
    unsigned hex4() {
        if (end_ - p_ < 4) {
            fail(Fault::Syntax, "escape \\u incompleto");
        }
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                // Steps back so that the error position is that of the bad digit.
                --p_;
                fail(Fault::Syntax, "escape \\u com dígito hexadecimal inválido");
            }
        }
        return code;
    }

    // After a backslash.
    void unescape(std::string& out) {
        if (p_ == end_) {
            fail(Fault::Syntax, "escape incompleto");
        }
        const char c = *p_++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return;
        case 'b':
            out += '\b';
            return;
        case 'f':
            out += '\f';
            return;
        case 'n':
            out += '\n';
            return;
        case 'r':
            out += '\r';
            return;
        case 't':
            out += '\t';
            return;
        case 'u':
            break;
        default:
            --p_;
            fail(Fault::Syntax, "escape desconhecido");
        }
        // A code outside the basic plane takes two escapes, a high surrogate and then a low one.
        // Either of them alone is refused, as it has no valid UTF-8 form.
        unsigned code = hex4();
        if (code >= 0xDC00 && code <= 0xDFFF) {
            fail(Fault::Syntax, "escape \\u de surrogate baixo isolado");
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                fail(Fault::Syntax, "escape \\u de surrogate alto sem par");
            }
            p_ += 2;
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) {
                fail(Fault::Syntax, "escape \\u de surrogate alto sem par");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, code);
    }

    // Walks the JSON grammar by hand first and converts afterwards, because from_chars would
    // accept forms that JSON forbids, such as 007. Range and form errors of the integer part put
    // p_ back to the start of the number for the message.
    Variant number() {
        skipBlanks();
        const char* start = p_;
        const auto digits = [this] {
            const char* from = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                ++p_;
            }
            return p_ - from;
        };
        if (p_ != end_ && *p_ == '-') {
            ++p_;
        }
        const char* intStart = p_;
        if (digits() == 0) {
            p_ = start;
            fail(Fault::Syntax, "valor desconhecido");
        }
        // A zero may stand alone before the point or exponent: 0 and 0.5 pass, 05 does not.
        if (*intStart == '0' && p_ - intStart > 1) {
            p_ = start;
            fail(Fault::Syntax, "número com zero à esquerda");
        }
        bool isReal = false;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            isReal = true;
            if (digits() == 0) {
                fail(Fault::Syntax, "número sem dígitos após o ponto");
            }
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            isReal = true;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (digits() == 0) {
                fail(Fault::Syntax, "número sem dígitos no expoente");
            }
        }
        // A point or an exponent makes the value a double, whatever its size: 5.0 and 1e3 are
        // doubles, 5 is an integer. Texts such as 1e400, which a double cannot hold, are refused.
        if (isReal) {
            double d = 0;
            const auto result = std::from_chars(start, p_, d);
            if (result.ec != std::errc() || !std::isfinite(d)) {
                p_ = start;
                fail(Fault::Value, "número real fora do intervalo");
            }
            return d;
        }
        std::int64_t i = 0;
        const auto result = std::from_chars(start, p_, i);
        // An integer that does not fit is refused, not turned into a double: 9223372036854775807
        // passes, one more fails.
        if (result.ec != std::errc()) {
            p_ = start;
            fail(Fault::Value, "número inteiro fora do intervalo");
        }
        return i;
    }

    // {"$date": ...}, {"$packet": ...} or {"$delta": ...}, exactly one member; with `byRef` given, also
    // {"$byref": V}, which sets it.
    Variant tagged(bool* byRef) {
        expect('{');
        enter();
        // peek() gives the closing brace for {}, which gets its own message here instead of the
        // general one about a missing key.
        if (peek() != '"') {
            fail(Fault::Value, "objeto de valor vazio");
        }
        const std::string key = string();
        expect(':');
        Variant result;
        if (key == "$date") {
            result = date();
        } else if (key == "$packet") {
            result = packet();
        } else if (key == "$delta") {
            result = delta();
        } else if (key == "$byref" && byRef) {
            // The inner value is read without `byRef`, so a wrapper cannot hold another wrapper.
            result = value();
            *byRef = true;
        } else {
            fail(Fault::Value,
                 "objeto de valor desconhecido '" + key + "' (esperado $date, $packet ou $delta)");
        }
        // Tested before the closing brace, so a second member is reported as a wrong value and not
        // as broken syntax.
        if (peek() == ',') {
            fail(Fault::Value, "objeto de valor com mais de um membro");
        }
        expect('}');
        leave();
        return result;
    }

    Date date() {
        const std::string iso = text("$date");
        try {
            // Turns the calendar check's exception into the one every other reading failure uses,
            // so callers handle a single type.
            return Date::fromIso(iso);
        } catch (const std::invalid_argument&) {
            fail(Fault::Value, "$date '" + iso + "' não é uma data AAAA-MM-DD válida");
        }
    }

    FieldType fieldType(const std::string& name) {
        static constexpr std::pair<std::string_view, FieldType> types[] = {{"string", FieldType::String},
                                                                           {"integer", FieldType::Integer},
                                                                           {"double", FieldType::Double},
                                                                           {"boolean", FieldType::Boolean},
                                                                           {"date", FieldType::Date}};
        for (const auto& [text, type] : types) {
            if (name == text) {
                return type;
            }
        }
        fail(Fault::Value, "tipo de campo desconhecido '" + name + "'");
    }

    std::vector<FieldDef> fields() {
        // Members may come in any order, so name and type are tested once the object has been
        // read. A missing size is allowed and leaves the default of FieldDef; an unknown member is
        // refused, unlike in the message frame.
        std::vector<FieldDef> defs;
        array([&] {
            FieldDef def;
            bool named = false;
            bool typed = false;
            object([&](const std::string& key) {
                if (key == "name") {
                    def.name = text("name do campo");
                    named = true;
                } else if (key == "type") {
                    def.type = fieldType(text("type do campo"));
                    typed = true;
                } else if (key == "size") {
                    const std::int64_t size = integer("size do campo");
                    // The range is checked on the 64-bit value, before the cast to int could
                    // change it.
                    if (size < 0 || size > 1'000'000'000) {
                        fail(Fault::Value, "size do campo fora do intervalo");
                    }
                    def.size = static_cast<int>(size);
                } else {
                    fail(Fault::Value, "membro desconhecido '" + key + "' em um campo");
                }
            });
            if (!named || !typed) {
                fail(Fault::Value, "campo sem name ou type");
            }
            defs.push_back(std::move(def));
        });
        return defs;
    }

    // One row: strings or nulls. `width` is a hint for the allocation (0 when the fields are not known yet).
    Row row(std::size_t width, const char* where) {
        Row cells;
        cells.reserve(width);
        array([&] {
            const char c = peek();
            if (c == '"') {
                // Creates the cell holding an empty text and reads straight into it, which saves a
                // temporary string per cell. The null branch adds a cell without a value instead.
                cells.emplace_back(std::in_place);
                string(*cells.back());
            } else if (c == 'n') {
                literal("null");
                cells.emplace_back();
            } else {
                fail(Fault::Value, std::string("célula ") + where + " deve ser um texto ou null");
            }
        });
        return cells;
    }

    // `where` names the row; it is built only for the message, as this check runs on every row of a page.
    template <class Where> void checkWidth(const Row& cells, std::size_t width, Where where) {
        if (cells.size() != width) {
            fail(Fault::Value, where() + " tem " + std::to_string(cells.size()) + " células; são " +
                                   std::to_string(width) + " campos");
        }
    }

    DataPacket packet() {
        // The members may come in either order. With rows first, the width passed to row() is
        // still 0 and only the allocation suffers; the real width check runs after both are known.
        DataPacket packet;
        bool hasFields = false;
        bool hasRows = false;
        object([&](const std::string& key) {
            if (key == "fields") {
                packet.fields = fields();
                hasFields = true;
            } else if (key == "rows") {
                array([&] { packet.rows.push_back(row(packet.fields.size(), "de uma linha do pacote")); });
                hasRows = true;
            } else {
                fail(Fault::Value, "membro desconhecido '" + key + "' em $packet");
            }
        });
        if (!hasFields || !hasRows) {
            fail(Fault::Value, "$packet sem fields ou rows");
        }
        for (std::size_t i = 0; i < packet.rows.size(); ++i) {
            // The row number in the message counts from 1: index 0 is reported as row 1.
            checkWidth(packet.rows[i], packet.fields.size(),
                       [i] { return "a linha " + std::to_string(i + 1) + " do pacote"; });
        }
        return packet;
    }

    Change change(std::size_t width) {
        Change change;
        bool hasOp = false;
        bool hasOld = false;
        bool hasNew = false;
        object([&](const std::string& key) {
            if (key == "op") {
                const std::string op = text("op");
                if (op == "insert") {
                    change.op = ChangeOp::Insert;
                } else if (op == "modify") {
                    change.op = ChangeOp::Modify;
                } else if (op == "delete") {
                    change.op = ChangeOp::Delete;
                } else {
                    fail(Fault::Value, "op desconhecida '" + op + "' em $delta");
                }
                hasOp = true;
            } else if (key == "old") {
                change.oldRow = row(width, "de uma linha old do delta");
                hasOld = true;
            } else if (key == "new") {
                change.newRow = row(width, "de uma linha new do delta");
                hasNew = true;
            } else {
                fail(Fault::Value, "membro desconhecido '" + key + "' em uma alteração do delta");
            }
        });
        // Checked after the whole object is read, since op may follow the rows. An insert needs
        // new and no old, a delete the reverse and a modify both; comparing for equality refuses a
        // missing row and a superfluous one alike.
        const bool needsOld = change.op != ChangeOp::Insert;
        const bool needsNew = change.op != ChangeOp::Delete;
        if (!hasOp || hasOld != needsOld || hasNew != needsNew) {
            fail(Fault::Value,
                 std::string("alteração '") + opName(change.op) + "' do delta sem op ou com old/new errados");
        }
        return change;
    }

    DeltaPacket delta() {
        DeltaPacket delta;
        bool hasFields = false;
        bool hasChanges = false;
        object([&](const std::string& key) {
            if (key == "fields") {
                delta.fields = fields();
                hasFields = true;
            } else if (key == "changes") {
                array([&] { delta.changes.push_back(change(delta.fields.size())); });
                hasChanges = true;
            } else {
                fail(Fault::Value, "membro desconhecido '" + key + "' em $delta");
            }
        });
        if (!hasFields || !hasChanges) {
            fail(Fault::Value, "$delta sem fields ou changes");
        }
        // As in packet(), the widths are checked at the end because changes may precede fields.
        // Rows that the operation does not have are empty and are left out of the check.
        const std::size_t width = delta.fields.size();
        for (std::size_t i = 0; i < delta.changes.size(); ++i) {
            const Change& c = delta.changes[i];
            const auto where = [i] { return "a alteração " + std::to_string(i + 1) + " do delta"; };
            if (c.op != ChangeOp::Insert) {
                checkWidth(c.oldRow, width, where);
            }
            if (c.op != ChangeOp::Delete) {
                checkWidth(c.newRow, width, where);
            }
        }
        return delta;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    // Raised by enter() and lowered by leave(), so the two must be paired around each container
    // that is read to its end.
    int depth_ = 0;
};

// Reads any value of the wire and then narrows it by kind, so arrays, dates and packets are
// refused with a shape fault. A null id is accepted.
RequestId readId(Reader& in) {
    RequestId id = in.value();
    const auto kind = id.kind();
    if (kind != Variant::Kind::Integer && kind != Variant::Kind::Double && kind != Variant::Kind::String &&
        kind != Variant::Kind::Null) {
        in.fail(EWireError::Fault::Shape, "id deve ser um número, um texto ou null");
    }
    return id;
}

void readVersion(Reader& in) {
    // The version must be a text: the number 2.0 is refused as well as any other string.
    if (in.peek() != '"' || in.string() != "2.0") {
        in.fail(EWireError::Fault::Shape, "jsonrpc deve ser \"2.0\"");
    }
}

// Leaves the object open: the caller goes on with a comma and its own members and writes the
// closing brace.
void appendHeader(std::string& out, const RequestId& id) {
    out += "{\"jsonrpc\":\"2.0\",\"id\":";
    Writer(out).value(id);
}

} // namespace

// ---- values ----

void appendValue(std::string& out, const Variant& value) {
    Writer(out).value(value);
}

std::string encodeValue(const Variant& value) {
    std::string out;
    out.reserve(estimateSize(value));
    appendValue(out, value);
    return out;
}

// Writes a packet without building a DataPacket: the constructor writes the fields and opens the
// rows, addRow appends, and finish closes the frame. The text is valid JSON only after finish.
PacketEncoder::PacketEncoder(const std::vector<FieldDef>& fields, std::size_t reserveBytes)
    : width_(fields.size()) {
    out_.reserve(reserveBytes);
    Writer(out_).packetStart(fields);
}

void PacketEncoder::addRow(std::initializer_list<std::string_view> cells) {
    // A row of another width is stopped at the sender, because Reader::checkWidth would refuse the
    // whole packet at the other end.
    if (cells.size() != width_) {
        throw EWireError(EWireError::Fault::Value, "Linha de " + std::to_string(cells.size()) +
                                                       " células em um pacote de " + std::to_string(width_) +
                                                       " campos não pode ser enviada.");
    }
    if (rows_ > 0) {
        out_ += ',';
    }
    Writer(out_).textRow(cells);
    ++rows_;
}

// Callable only on an rvalue, since it moves the text out; the encoder must not be used
// afterwards.
data::EncodedValue PacketEncoder::finish() && {
    Writer(out_).packetEnd();
    return data::EncodedValue{std::move(out_)};
}

// Takes exactly one value: blanks may follow it, other text may not. A $byref wrapper is refused
// here, as no argument list is being read.
Variant decodeValue(std::string_view json) {
    Reader in(json);
    Variant value = in.value();
    in.expectEnd();
    return value;
}

// ---- requests ----

std::string encodeRequest(const Request& request) {
    std::size_t size = 64 + request.method.size();
    for (const Arg& arg : request.params) {
        // Twelve bytes cover the frame of an argument: 10 for {"$byref": and one each for the
        // closing brace and the comma.
        size += estimateSize(arg.value) + 12;
    }
    std::string out;
    out.reserve(size);
    appendHeader(out, request.id);
    // The writer and the direct appends below work on the same string, so their order here is the
    // order on the wire.
    Writer writer(out);
    out += ",\"method\":";
    writer.string(request.method);
    out += ",\"params\":[";
    for (std::size_t i = 0; i < request.params.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        if (request.params[i].byRef) {
            out += "{\"$byref\":";
            writer.value(request.params[i].value);
            out += '}';
        } else {
            writer.value(request.params[i].value);
        }
    }
    out += "]}";
    return out;
}

// Fills `out` while reading, so after a throw it holds the members read up to then. Parameters are
// appended and a missing id is left untouched, so `out` should come in fresh. Unknown members are
// skipped.
void decodeRequest(std::string_view body, Request& out) {
    using Fault = EWireError::Fault;
    Reader in(body);
    if (in.peek() != '{') {
        in.fail(Fault::Shape, "a requisição deve ser um objeto");
    }
    bool hasVersion = false;
    bool hasMethod = false;
    in.object([&](const std::string& key) {
        if (key == "jsonrpc") {
            readVersion(in);
            hasVersion = true;
        } else if (key == "id") {
            out.id = readId(in);
        } else if (key == "method") {
            out.method = in.text("method");
            hasMethod = true;
        } else if (key == "params") {
            if (in.peek() != '[') {
                in.fail(Fault::Shape, "params deve ser um array");
            }
            in.array([&] {
                // Declared anew for each argument, so one wrapped in $byref does not mark those
                // after it.
                bool byRef = false;
                data::Variant value = in.value(&byRef);
                out.params.push_back({std::move(value), byRef});
            });
        } else {
            in.skip();
        }
    });
    // Text after the object is reported before missing members are, as the two tests below need
    // the complete object.
    in.expectEnd();
    if (!hasVersion) {
        in.fail(Fault::Shape, "requisição sem jsonrpc \"2.0\"");
    }
    if (!hasMethod) {
        in.fail(Fault::Shape, "requisição sem method");
    }
}

// ---- responses ----

void WireText::append(std::string text) {
    if (text.empty()) {
        return;
    }
    // The text lives behind a pointer because pieces_ holds views into it: when owned_ grows, the
    // pointers move but the strings do not, and the views stay valid.
    owned_.push_back(std::make_shared<const std::string>(std::move(text)));
    pieces_.push_back(*owned_.back());
    size_ += owned_.back()->size();
}

void WireText::share(const Variant& encoded) {
    const std::string& text = encoded.asEncoded().text;
    // Keeps a Variant next to the view so that the text lives as long as this object; this relies
    // on copies of an encoded value referring to the same text.
    shared_.push_back(encoded);
    pieces_.push_back(text);
    size_ += text.size();
}

// Lets a sender go on from a byte position without joining the pieces. With pieces of 5 and 7
// bytes, offset 6 skips the first and returns the last 6 bytes of the second. The caller adds what
// it sent and asks again; an empty view means the end.
std::string_view WireText::from(std::size_t offset) const {
    for (const std::string_view piece : pieces_) {
        if (offset < piece.size()) {
            return piece.substr(offset);
        }
        offset -= piece.size();
    }
    return {};
}

std::string WireText::str() const {
    std::string text;
    text.reserve(size_);
    for (const std::string_view piece : pieces_) {
        text += piece;
    }
    return text;
}

// Builds the reply as pieces in wire order. With an encoded value these are the text up to
// "value":, the shared value and the closing text; without one, a single piece. The byref member
// is left out when there is nothing to return.
WireText encodeResultText(const RequestId& id, const Variant& value, const std::vector<Variant>& byref) {
    WireText pieces;
    std::string out;
    Writer writer(out, pieces);
    appendHeader(out, id);
    out += ",\"result\":{\"value\":";
    writer.value(value);
    if (!byref.empty()) {
        out += ",\"byref\":";
        writer.array(byref);
    }
    out += "}}";
    // The writer passes on its text only when it meets an encoded value, so the rest must be added
    // here or the reply would lose its end.
    pieces.append(std::move(out));
    return pieces;
}

std::string encodeResult(const RequestId& id, const Variant& value, const std::vector<Variant>& byref) {
    // Joins the pieces into one string, which copies the encoded values too; encodeResultText
    // avoids that copy.
    return encodeResultText(id, value, byref).str();
}

std::string encodeError(const RequestId& id, int code, const std::string& message) {
    // Raises EWireError like any other text when the message is not valid UTF-8, so an error reply
    // can itself fail to be encoded.
    std::string out;
    appendHeader(out, id);
    Writer writer(out);
    out += ",\"error\":{\"code\":";
    writer.integer(code);
    out += ",\"message\":";
    writer.string(message);
    out += "}}";
    return out;
}

Response decodeResponse(std::string_view body) {
    using Fault = EWireError::Fault;
    // Reads the frame in any member order and notes what was seen; the rules on which members must
    // be there are applied after the end of the text. Unknown members are skipped at each level of
    // the frame.
    Response response;
    Reader in(body);
    if (in.peek() != '{') {
        in.fail(Fault::Shape, "a resposta deve ser um objeto");
    }
    bool hasVersion = false;
    bool hasId = false;
    bool hasResult = false;
    bool hasError = false;
    in.object([&](const std::string& key) {
        if (key == "jsonrpc") {
            readVersion(in);
            hasVersion = true;
        } else if (key == "id") {
            response.id = readId(in);
            hasId = true;
        } else if (key == "result") {
            bool hasValue = false;
            // A bare result such as null or a number is refused: the returned value must sit in
            // the member "value", which may itself be null.
            if (in.peek() != '{') {
                in.fail(Fault::Shape, "result deve ser um objeto");
            }
            in.object([&](const std::string& member) {
                if (member == "value") {
                    response.value = in.value();
                    hasValue = true;
                } else if (member == "byref") {
                    if (in.peek() != '[') {
                        in.fail(Fault::Shape, "byref deve ser um array");
                    }
                    in.array([&] { response.byref.push_back(in.value()); });
                } else {
                    in.skip();
                }
            });
            if (!hasValue) {
                in.fail(Fault::Shape, "result sem value");
            }
            hasResult = true;
        } else if (key == "error") {
            bool hasCode = false;
            bool hasMessage = false;
            if (in.peek() != '{') {
                in.fail(Fault::Shape, "error deve ser um objeto");
            }
            in.object([&](const std::string& member) {
                if (member == "code") {
                    const std::int64_t code = in.integer("code");
                    // The code is read as 64 bits and checked before the cast, so a number too
                    // large is refused instead of being cut to another code.
                    if (code < INT32_MIN || code > INT32_MAX) {
                        in.fail(Fault::Shape, "code fora do intervalo");
                    }
                    response.errorCode = static_cast<int>(code);
                    hasCode = true;
                } else if (member == "message") {
                    response.errorMessage = in.text("message");
                    hasMessage = true;
                } else {
                    in.skip();
                }
            });
            if (!hasCode || !hasMessage) {
                in.fail(Fault::Shape, "error sem code ou message");
            }
            hasError = true;
        } else {
            in.skip();
        }
    });
    in.expectEnd();
    if (!hasVersion || !hasId) {
        in.fail(Fault::Shape, "resposta sem jsonrpc \"2.0\" ou sem id");
    }
    // Equal flags mean that both members came or neither did, and either case leaves the outcome
    // undecided.
    if (hasResult == hasError) {
        in.fail(Fault::Shape, "a resposta deve ter result ou error, e só um deles");
    }
    response.isError = hasError;
    return response;
}

} // namespace dimesc::net
