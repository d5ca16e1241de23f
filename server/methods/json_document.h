#pragma once
// A JSON document built in memory and written once with the wire's JSON writer: for the few small
// documents the server describes itself with. Members keep the order they were given in.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dimesc::server {

class JsonDocument {
  public:
    using Array = std::vector<JsonDocument>;
    using Member = std::pair<std::string, JsonDocument>;
    using Object = std::vector<Member>;

    JsonDocument() = default; // null
    JsonDocument(bool b) : value_(b) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) JsonDocument(T i) : value_(static_cast<std::int64_t>(i)) {}
    JsonDocument(const char* text) : value_(std::string(text)) {}
    JsonDocument(std::string_view text) : value_(std::string(text)) {}
    JsonDocument(std::string text) : value_(std::move(text)) {}
    JsonDocument(Object members) : value_(std::move(members)) {}

    static JsonDocument object(std::initializer_list<Member> members = {}) { return Object(members); }
    static JsonDocument array(std::initializer_list<JsonDocument> items = {}) { return Holder{Array(items)}; }
    static JsonDocument array(Array items) { return Holder{std::move(items)}; }

    // An object's member, added at the end when it is not there yet.
    JsonDocument& operator[](std::string_view key);
    // Appends to an array.
    void push(JsonDocument item);
    std::size_t size() const;

    std::string text() const;

  private:
    // Arrays travel in a holder, so that a braced list of members is never taken for an array.
    struct Holder {
        Array items;
    };
    JsonDocument(Holder holder) : value_(std::move(holder.items)) {}
    void write(std::string& out) const;

    std::variant<std::monostate, bool, std::int64_t, std::string, Array, Object> value_;
};

} // namespace dimesc::server
