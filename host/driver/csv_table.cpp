/*
 * Turns the raw bytes of a list into a header and rows that know their line. The bytes become
 * UTF-8 first, a look at the first row then picks the separator, and a reader walks the text once
 * from start to end. The reader moves its offset and its line number together, so an error can
 * name the line it stopped at. The first fault raises UsageError and no partial table comes out.
 */
#include "host/driver/csv_table.h"

#include <algorithm>
#include <optional>

#include "host/core/host_errors.h"
#include "platform/text/utf8.h"
#include "platform/text/windows1252.h"

namespace dimesc::host {

namespace {

// Adds the final period itself, so the callers pass their text without one.
[[noreturn]] void failAt(int line, const std::string& what) {
    throw UsageError("linha " + std::to_string(line) + " do arquivo: " + what + ".");
}

int lineAt(std::string_view text, std::size_t offset) {
    return 1 + static_cast<int>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::string hexByte(unsigned char byte) {
    constexpr char Digits[] = "0123456789ABCDEF";
    return std::string("0x") + Digits[byte >> 4] + Digits[byte & 0xF];
}

// Spreadsheets save in UTF-8 (often with a byte-order mark) or in the system's code page, Windows-1252
// here. A text that is not valid UTF-8 and carries no mark is read as Windows-1252.
std::string utf8Text(std::string_view bytes) {
    constexpr std::string_view Bom = "\xEF\xBB\xBF";
    // The mark is cut off before anything else; left in, it would become part of the first
    // column's name.
    const bool marked = bytes.starts_with(Bom);
    if (marked) {
        bytes.remove_prefix(Bom.size());
    }
    if (text::isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    // The mark promises UTF-8, so there is no second guess here: the walk finds the first broken
    // sequence and reports its line.
    if (marked) {
        for (std::size_t i = 0; i < bytes.size();) {
            const std::size_t length = text::sequenceLength(bytes, i);
            if (length == 0) {
                failAt(lineAt(bytes, i), "o byte " + hexByte(static_cast<unsigned char>(bytes[i])) +
                                             " não é UTF-8 válido, e o arquivo começa com a marca de UTF-8; "
                                             "salve a lista de novo como CSV UTF-8");
            }
            i += length;
        }
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // One byte gives one code point, which may take several bytes in UTF-8: 0xE9 (é) becomes
        // C3 A9. A byte with no code point ends the reading.
        const std::optional<char32_t> ch = text::windows1252CodePoint(byte);
        if (!ch) {
            failAt(lineAt(bytes, i), "o byte " + hexByte(byte) +
                                         " não é texto UTF-8 nem Windows-1252; salve a lista de novo como "
                                         "CSV UTF-8");
        }
        text::appendUtf8(out, *ch);
    }
    return out;
}

// The header row says which separator the file uses: the first `,` or `;` outside quotes.
char separatorOf(std::string_view text) {
    bool quoted = false;
    for (const char ch : text) {
        if (ch == '"') {
            // A doubled quote flips the state twice and so leaves it unchanged. The header "a,b";c
            // gives `;`, as its comma is inside quotes.
            quoted = !quoted;
        } else if (!quoted && (ch == ',' || ch == ';')) {
            return ch;
        } else if (!quoted && ch == '\n') {
            // The header ended without a separator: it has a single column, and the comma below
            // serves as the default.
            break;
        }
    }
    return ',';
}

class CsvReader {
  public:
    CsvReader(std::string_view text, char separator) : text_(text), separator_(separator) {}

    bool atEnd() const { return pos_ >= text_.size(); }

    // One record; a blank line gives no fields.
    CsvRecord record() {
        // The line is taken before the fields are read, since a quoted field with line breaks
        // moves line_ on.
        CsvRecord record{line_, {}};
        if (endOfLine()) {
            skipLineBreak();
            return record;
        }
        for (;;) {
            record.fields.push_back(field());
            if (atEnd()) {
                return record;
            }
            if (endOfLine()) {
                skipLineBreak();
                return record;
            }
            // Stepping over a separator always leads to one more field, so "a," gives two: "a" and
            // an empty one.
            ++pos_; // the separator
        }
    }

  private:
    bool endOfLine() const {
        // A CR counts as a line end just when LF follows; a lone CR stays in the field as text.
        return atEnd() || text_[pos_] == '\n' ||
               (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n');
    }

    void skipLineBreak() {
        if (atEnd()) {
            return;
        }
        pos_ += text_[pos_] == '\r' ? 2 : 1;
        ++line_;
    }

    std::string field() { return !atEnd() && text_[pos_] == '"' ? quoted() : plain(); }

    std::string plain() {
        std::string value;
        while (!atEnd() && text_[pos_] != separator_ && !endOfLine()) {
            if (text_[pos_] == '"') {
                fail("aspas no meio de um campo sem aspas (um campo com aspas começa e termina com elas)");
            }
            value += text_[pos_++];
        }
        return value;
    }

    std::string quoted() {
        // Kept so that a quote never closed is reported where it opened and not at the end of the
        // file.
        const int startLine = line_;
        std::string value;
        ++pos_;
        for (;;) {
            if (atEnd()) {
                line_ = startLine;
                fail("aspas abertas que não se fecham");
            }
            const char ch = text_[pos_++];
            if (ch == '"') {
                // Two quotes in a row stand for one: "a""b" is read as a"b.
                if (!atEnd() && text_[pos_] == '"') {
                    value += '"';
                    ++pos_;
                    continue;
                }
                if (!atEnd() && text_[pos_] != separator_ && !endOfLine()) {
                    fail("texto depois das aspas que fecham um campo (aspas dentro do campo são escritas "
                         "\"\")");
                }
                return value;
            }
            // Breaks inside quotes count too, or later records would carry too low a line.
            if (ch == '\n') {
                ++line_;
            }
            value += ch;
        }
    }

    [[noreturn]] void fail(const std::string& what) const { failAt(line_, what); }

    // A view of the text that parseCsv holds, which must outlive the reader.
    std::string_view text_;
    char separator_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

} // namespace

CsvTable parseCsv(std::string_view bytes) {
    const std::string text = utf8Text(bytes);
    CsvReader reader(text, separatorOf(text));
    CsvTable table;
    bool haveHeader = false;
    while (!reader.atEnd()) {
        CsvRecord record = reader.record();
        // Just a blank line has no fields; a line holding "" has one empty field and is kept.
        if (record.fields.empty()) {
            continue;
        }
        if (!haveHeader) {
            table.header = std::move(record.fields);
            haveHeader = true;
        } else {
            table.rows.push_back(std::move(record));
        }
    }
    if (!haveHeader) {
        throw UsageError("o arquivo está vazio; a primeira linha é o cabeçalho com os nomes das colunas.");
    }
    return table;
}

} // namespace dimesc::host
