/*
 * Reads CSV text into a header and rows, in one pass over a view of the text. The reader keeps a
 * position and a line number, which move forward together so that records and errors can name
 * their line. The first record that is not blank becomes the header, and the values are copied, so
 * the table does not depend on the text afterwards.
 */
#include "host/cli/csv_table.h"

#include "host/core/host_errors.h"

namespace dimesc::host {

namespace {

class CsvReader {
  public:
    explicit CsvReader(std::string_view text) : text_(text) {
        // Skips a UTF-8 byte order mark, which would otherwise become part of the first column's
        // name.
        if (text_.starts_with("\xEF\xBB\xBF")) {
            text_.remove_prefix(3);
        }
    }

    bool atEnd() const { return pos_ >= text_.size(); }

    // One record; a blank line gives no fields.
    CsvRecord record() {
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
            // A field ends only at the end of the text, a line break or a comma, so a comma is all
            // that is left here. After it another field is always read: "a," gives "a" and an
            // empty one.
            ++pos_; // the comma
        }
    }

  private:
    bool endOfLine() const {
        // A carriage return counts only together with a line feed; alone it is ordinary text.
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
        while (!atEnd() && text_[pos_] != ',' && !endOfLine()) {
            if (text_[pos_] == '"') {
                fail("aspas no meio de um campo sem aspas (um campo com aspas começa e termina com elas)");
            }
            value += text_[pos_++];
        }
        return value;
    }

    std::string quoted() {
        const int startLine = line_;
        std::string value;
        ++pos_;
        for (;;) {
            if (atEnd()) {
                // An unclosed quote runs to the end of the text, so the error goes back to the
                // line where the field opened.
                line_ = startLine;
                fail("aspas abertas que não se fecham");
            }
            const char ch = text_[pos_++];
            if (ch == '"') {
                // A doubled quote stands for one: "a""b" in quotes reads as a"b.
                if (!atEnd() && text_[pos_] == '"') {
                    value += '"';
                    ++pos_;
                    continue;
                }
                if (!atEnd() && text_[pos_] != ',' && !endOfLine()) {
                    fail("texto depois das aspas que fecham um campo (aspas dentro do campo são escritas "
                         "\"\")");
                }
                return value;
            }
            if (ch == '\n') {
                ++line_;
            }
            value += ch;
        }
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw UsageError("linha " + std::to_string(line_) + " do arquivo: " + what + ".");
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

} // namespace

CsvTable parseCsv(std::string_view text) {
    CsvReader reader(text);
    CsvTable table;
    bool haveHeader = false;
    while (!reader.atEnd()) {
        CsvRecord record = reader.record();
        // Blank lines are skipped, even before the header. A line holding only "" has one empty
        // field and is kept.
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
