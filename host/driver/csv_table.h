#pragma once
// A CSV file as RFC 4180 has it, and as a spreadsheet saves it in Brazil: fields separated by commas, or
// by semicolons when the header row uses them; records by CR LF (a lone LF is taken too); a field in
// double quotes may hold separators, line breaks and doubled quotes. The first record is the header.
// Blank lines are skipped. The text is UTF-8, with or without a byte-order mark, or Windows-1252 when it
// is not valid UTF-8; the fields come out in UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace dimesc::host {

struct CsvRecord {
    int line = 0; // the line of the file the record starts on
    std::vector<std::string> fields;
};

struct CsvTable {
    std::vector<std::string> header;
    std::vector<CsvRecord> rows;
};

// Raises UsageError naming the line for a quote that is never closed, text between a closing quote and
// the next separator, or a byte that is neither UTF-8 nor Windows-1252; and for a text without a header.
CsvTable parseCsv(std::string_view bytes);

} // namespace dimesc::host
