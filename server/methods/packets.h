#pragma once
// Data packets of string fields filled from a query, as the lookups and GetParam answer them.

#include <string_view>
#include <vector>

#include "platform/data/variant.h"
#include "server/storage/storage.h"

namespace dimesc::server {

struct StringField {
    std::string_view name;
    int size;
};

std::vector<data::FieldDef> stringFields(const std::vector<StringField>& fields);

// One row per result row, one cell per column in field order (SQL NULL is a null cell). A stored value
// longer than its field is an error: the packet never promises a width its data break.
data::DataPacket queryPacket(Statement& stmt, std::vector<data::FieldDef> fields);

} // namespace dimesc::server
