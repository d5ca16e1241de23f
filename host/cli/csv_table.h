#pragma once
// A CSV file as RFC 4180 has it: fields separated by commas, records by CR LF (a lone LF is taken too),
// a field in double quotes may hold commas, line breaks and doubled quotes. The first record is the
// header. Blank lines are skipped; a UTF-8 byte-order mark before the header is dropped.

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

// Raises UsageError naming the line for a quote that is never closed or text between a closing quote and
// the next separator, and for a text without a header.
CsvTable parseCsv(std::string_view text);

} // namespace dimesc::host
