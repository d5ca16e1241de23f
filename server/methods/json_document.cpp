/*
 * Builds a JSON value as a variant tree and serialises it depth first. A default document is null
 * and becomes an object at its first keyed access, while an array must be created as one before
 * items are pushed. text() starts from an empty string and write() recurses over it, so parents
 * and children append to one buffer in document order.
 */
#include "server/methods/json_document.h"

#include <stdexcept>

#include "platform/codec/json_text.h"

namespace dimesc::server {

// Lookup is a linear scan, and a missing key is appended with a null value. A kind other than null
// or object throws std::bad_variant_access. The returned reference points into the member vector,
// so adding another member can invalidate it.
JsonDocument& JsonDocument::operator[](std::string_view key) {
    if (std::holds_alternative<std::monostate>(value_)) {
        value_ = Object();
    }
    Object& members = std::get<Object>(value_);
    for (Member& member : members) {
        if (member.first == key) {
            return member.second;
        }
    }
    members.emplace_back(std::string(key), JsonDocument());
    return members.back().second;
}

void JsonDocument::push(JsonDocument item) {
    std::get<Array>(value_).push_back(std::move(item));
}

std::size_t JsonDocument::size() const {
    if (const auto* items = std::get_if<Array>(&value_)) {
        return items->size();
    }
    if (const auto* members = std::get_if<Object>(&value_)) {
        return members->size();
    }
    // Null and scalars, strings included, count as 0.
    return 0;
}

std::string JsonDocument::text() const {
    std::string out;
    write(out);
    return out;
}

void JsonDocument::write(std::string& out) const {
    net::json::Writer json(out);
    if (std::holds_alternative<std::monostate>(value_)) {
        json.raw("null");
    } else if (const auto* b = std::get_if<bool>(&value_)) {
        json.raw(*b ? "true" : "false");
    } else if (const auto* i = std::get_if<std::int64_t>(&value_)) {
        json.integer(*i);
    } else if (const auto* s = std::get_if<std::string>(&value_)) {
        json.string(*s);
    } else if (const auto* items = std::get_if<Array>(&value_)) {
        json.raw('[');
        for (std::size_t n = 0; n < items->size(); ++n) {
            json.raw(n == 0 ? "" : ",");
            (*items)[n].write(out);
        }
        json.raw(']');
    } else {
        json.raw('{');
        bool first = true;
        for (const auto& [key, value] : std::get<Object>(value_)) {
            json.raw(first ? "" : ",");
            first = false;
            json.string(key);
            json.raw(':');
            value.write(out);
        }
        json.raw('}');
    }
}

} // namespace dimesc::server
