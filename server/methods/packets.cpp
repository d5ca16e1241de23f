/*
 * Turns a bound statement into a data packet of string fields. stringFields() supplies the layout,
 * and queryPacket() steps the statement to its end, reading column i into field i, so the SELECT
 * list must follow the field order. A query without rows gives a packet with its fields and no
 * rows.
 */
#include "server/methods/packets.h"

#include <stdexcept>
#include <string>

namespace dimesc::server {

std::vector<data::FieldDef> stringFields(const std::vector<StringField>& fields) {
    std::vector<data::FieldDef> defs;
    defs.reserve(fields.size());
    for (const StringField& field : fields) {
        defs.push_back({std::string(field.name), data::FieldType::String, field.size});
    }
    return defs;
}

data::DataPacket queryPacket(Statement& stmt, std::vector<data::FieldDef> fields) {
    data::DataPacket packet{std::move(fields), {}};
    while (stmt.step()) {
        data::Row row;
        row.reserve(packet.fields.size());
        for (std::size_t i = 0; i < packet.fields.size(); ++i) {
            const int column = static_cast<int>(i);
            if (stmt.isNull(column)) {
                row.emplace_back(std::nullopt);
                continue;
            }
            const std::string_view value = stmt.text(column);
            const data::FieldDef& field = packet.fields[i];
            // A size of 0 or less sets no limit. With size 5, a length of 5 passes and a length of
            // 6 throws, which discards the rows gathered so far.
            if (field.size > 0 && data::utf8Length(value) > static_cast<std::size_t>(field.size)) {
                throw std::runtime_error("O valor armazenado do campo '" + field.name + "' tem " +
                                         std::to_string(data::utf8Length(value)) +
                                         " caracteres; o campo admite " + std::to_string(field.size) + ".");
            }
            row.emplace_back(std::string(value));
        }
        packet.rows.push_back(std::move(row));
    }
    return packet;
}

} // namespace dimesc::server
