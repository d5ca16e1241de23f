/*
 * Models one JSON value as a variant whose array and object alternatives contain further values of
 * the same type, so a document is a tree of copies with no shared nodes. Parsing recurses on the
 * next character of the text and builds the tree from the leaves up; dumping visits the tree and
 * feeds a writer that appends to a string. In between, tests reach in by key or index, change
 * members in place, and compare or print whole trees.
 */
#pragma once
// A JSON document held whole, for tests that look into replies other peers would read (batches, the
// OpenRPC description) and hand documents to outside tools. Read and written with the project's own
// JSON reader and writer; members keep their order.

#include "platform/codec/json_text.h"

#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dimesc::testing {

class Json {
  public:
    using Array = std::vector<Json>;
    using Object = std::vector<std::pair<std::string, Json>>;

    // Null, since value_ starts with its first alternative.
    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool b) : value_(b) {}
    // Takes integers of other widths as int64; without it Json(5) would be ambiguous between bool
    // and double. An unsigned value above the int64 maximum turns negative.
    template <std::integral T>
    requires(!std::same_as<T, bool>) Json(T i) : value_(static_cast<std::int64_t>(i)) {}
    Json(double d) : value_(d) {}
    // Keeps string literals out of the bool constructor, which a pointer would otherwise prefer
    // over std::string.
    Json(const char* s) : value_(std::string(s)) {}
    Json(std::string s) : value_(std::move(s)) {}
    Json(Array a) : value_(std::move(a)) {}
    Json(Object o) : value_(std::move(o)) {}

    static Json parse(std::string_view text) {
        net::json::Reader reader(text);
        Json read = readValue(reader);
        // Text left after the first complete value is checked here, because readValue stops where
        // its value ends.
        reader.expectEnd();
        return read;
    }

    std::string dump() const {
        std::string out;
        net::json::Writer writer(out);
        write(writer);
        return out;
    }

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
    bool isArray() const { return std::holds_alternative<Array>(value_); }
    bool isObject() const { return std::holds_alternative<Object>(value_); }
    // Throws std::bad_variant_access when the value is of another type; integer() does too, even
    // for a double such as 2.0.
    std::string str() const { return std::get<std::string>(value_); }
    std::int64_t integer() const { return std::get<std::int64_t>(value_); }

    // A member, or null when there is none (a test then fails on what it expected of it).
    const Json& operator[](const std::string& key) const {
        // Shared by all misses, so a chain such as doc["a"]["b"] on a const document yields null
        // even when "a" is absent or not an object.
        static const Json none;
        if (const auto* object = std::get_if<Object>(&value_)) {
            for (const auto& [name, member] : *object) {
                if (name == key) {
                    return member;
                }
            }
        }
        return none;
    }
    // Chosen for any non-const document, so even a mere read adds a missing key as null. Starting
    // from null, j["a"]["b"] = 1 gives {"a":{"b":1}}: each step turns a null into an object. Other
    // types throw. Adding a key may reallocate the vector, which invalidates references to its
    // members obtained earlier.
    Json& operator[](const std::string& key) {
        if (isNull()) {
            value_ = Object{};
        }
        Object& object = std::get<Object>(value_);
        for (auto& [name, member] : object) {
            if (name == key) {
                return member;
            }
        }
        return object.emplace_back(key, Json()).second;
    }
    // Never grows the array: an index past the end throws std::out_of_range.
    const Json& operator[](std::size_t i) const { return std::get<Array>(value_).at(i); }
    Json& operator[](std::size_t i) { return std::get<Array>(value_).at(i); }

    void erase(const std::string& key) {
        Object& object = std::get<Object>(value_);
        // Removes every member of that name, whereas lookup finds only the first; an absent key
        // changes nothing.
        std::erase_if(object, [&key](const auto& member) { return member.first == key; });
    }

    // Elements of an array, members of an object.
    std::size_t size() const {
        if (const auto* array = std::get_if<Array>(&value_)) {
            return array->size();
        }
        const auto* object = std::get_if<Object>(&value_);
        return object != nullptr ? object->size() : 0;
    }
    // Iterates an array's elements (nothing for anything else).
    Array::const_iterator begin() const {
        return isArray() ? std::get<Array>(value_).begin() : empty().begin();
    }
    Array::const_iterator end() const { return isArray() ? std::get<Array>(value_).end() : empty().end(); }

    // Compares type before content, and objects in member order: 1 differs from 1.0, and
    // {"a":1,"b":2} from {"b":2,"a":1}.
    bool operator==(const Json&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Json& json) { return out << json.dump(); }

  private:
    // One static array, so that begin() and end() of a non-array come from the same container.
    static const Array& empty() {
        static const Array none;
        return none;
    }

    static Json readValue(net::json::Reader& reader) {
        switch (reader.peek()) {
        case '{': {
            Object object;
            // The callback must consume the member's value from the same reader before returning;
            // members are appended without looking for an equal key.
            reader.object([&](const std::string& key) { object.emplace_back(key, readValue(reader)); });
            return object;
        }
        case '[': {
            Array array;
            reader.array([&] { array.push_back(readValue(reader)); });
            return array;
        }
        case '"':
            return reader.string();
        case 't':
            reader.literal("true");
            return true;
        case 'f':
            reader.literal("false");
            return false;
        case 'n':
            reader.literal("null");
            return nullptr;
        default: {
            const data::Variant number = reader.number();
            // Integers stay int64 instead of passing through double, which is exact only up to
            // 2^53.
            if (number.kind() == data::Variant::Kind::Integer) {
                return number.asInteger();
            }
            return number.asDouble();
        }
        }
    }

    void write(net::json::Writer& writer) const {
        std::visit(
            [&writer](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    writer.raw("null");
                } else if constexpr (std::is_same_v<T, bool>) {
                    writer.raw(v ? "true" : "false");
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    writer.integer(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    writer.real(v);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    writer.string(v);
                } else if constexpr (std::is_same_v<T, Array>) {
                    writer.raw('[');
                    for (std::size_t i = 0; i < v.size(); ++i) {
                        // The separator goes before each element but the first: [1,2] is written
                        // as [, 1, a comma, 2, ].
                        writer.raw(i == 0 ? "" : ",");
                        v[i].write(writer);
                    }
                    writer.raw(']');
                } else {
                    writer.raw('{');
                    for (std::size_t i = 0; i < v.size(); ++i) {
                        writer.raw(i == 0 ? "" : ",");
                        writer.string(v[i].first);
                        writer.raw(':');
                        v[i].second.write(writer);
                    }
                    writer.raw('}');
                }
            },
            value_);
    }

    // Nesting works because the vectors keep their elements on the heap, so Json may still be
    // incomplete here.
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> value_;
};

} // namespace dimesc::testing
