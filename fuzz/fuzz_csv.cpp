// The host's CSV reader from any text: a table, or a UsageError naming the line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/core/host_errors.h"
#include "host/driver/csv_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const dimesc::host::CsvTable table =
            dimesc::host::parseCsv(std::string_view(reinterpret_cast<const char*>(data), size));
        for (const dimesc::host::CsvRecord& record : table.rows) {
            if (record.line < 1) {
                __builtin_trap();
            }
        }
    } catch (const dimesc::host::UsageError&) {
    }
    return 0;
}
