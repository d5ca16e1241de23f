/*
 * Converts variants between kinds and moves their shared contents out, with the date, name and
 * number helpers this rests on. Each reader first checks the kind, which is the index of the
 * alternative held in value_, so the order of the Kind list and of that std::variant must stay the
 * same. What does not fit ends in cannotRead (wrong kind) or notA (unreadable text), and both
 * throw EVariantError. Arrays, packets, deltas and encoded values sit behind shared pointers, so
 * copies of a variant share one object, and only the take methods may empty it.
 */
#include "platform/data/variant.h"

#include "platform/text/utf8.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace dimesc::data {

namespace {

// Only spaces and tabs count as blanks, so a line break stays in and makes the number parsers
// refuse the text. The result points into the caller's text and must not outlive it.
std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Being noreturn, this can close the default branch of a reader without a value being returned
// there.
[[noreturn]] void cannotRead(Variant::Kind from, Variant::Kind to) {
    throw EVariantError("Valor do tipo " + Variant::kindName(from) + " não pode ser lido como " +
                        Variant::kindName(to));
}

[[noreturn]] void notA(const std::string& text, const char* what) {
    throw EVariantError("'" + text + "' não é um valor " + what + " válido");
}

std::string doubleText(double d) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, result.ptr);
}

std::int64_t integerFromText(const std::string& text) {
    const auto digits = trimBlanks(text);
    std::int64_t value = 0;
    const char* begin = digits.data();
    const char* end = begin + digits.size();
    // from_chars takes a leading minus but refuses a plus, so the plus is stepped over here.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto result = std::from_chars(begin, end, value);
    // The ptr test refuses leftovers, such as the ".5" of "1.5", and ec reports both a text
    // without digits and a number beyond 64 bits. The message quotes the text as it came, blanks
    // included.
    if (digits.empty() || result.ec != std::errc() || result.ptr != end) {
        notA(text, "inteiro");
    }
    return value;
}

double doubleFromText(const std::string& text) {
    const auto digits = trimBlanks(text);
    double value = 0;
    const char* begin = digits.data();
    const char* end = begin + digits.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto result = std::from_chars(begin, end, value);
    // from_chars also accepts "inf" and "nan", hence the isfinite test. A decimal comma stops the
    // parse early: "1,5" leaves ",5" unread and is refused.
    if (digits.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
        notA(text, "numérico");
    }
    return value;
}

} // namespace

// Folds A to Z only and ignores the locale, so accented letters have to match byte for byte.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// A month outside 1 to 12 gives 0 days, which makes Date::isValid fail for any day without a month
// test of its own.
int daysInMonth(int month, int year) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    // 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::size_t utf8Length(std::string_view text) {
    return text::codePointCount(text);
}

bool Date::isValid() const {
    return year >= 1 && year <= 9999 && day >= 1 && day <= daysInMonth(month, year);
}

// Expects a valid date: pad writes exactly the given width from the right, so 7 in two places
// becomes "07", while a year of five digits would lose its first. The buffer has no terminator,
// hence the explicit length of 10.
std::string Date::iso() const {
    char buffer[16];
    const auto pad = [&buffer](int value, int width, int at) {
        for (int i = width - 1; i >= 0; --i) {
            buffer[at + i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    pad(year, 4, 0);
    buffer[4] = '-';
    pad(month, 2, 5);
    buffer[7] = '-';
    pad(day, 2, 8);
    return std::string(buffer, 10);
}

Date Date::fromIso(const std::string& text) {
    const auto number = [&text](std::size_t at, std::size_t width) {
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                // No part of a valid date is negative, so -1 makes isValid refuse the whole date
                // below.
                return -1;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // The length has to be checked before number() runs, since it indexes the text without a
    // bounds check. "2023-02-29" passes here and is refused by isValid, as that February has 28
    // days.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        throw std::invalid_argument("'" + text + "' não é uma data AAAA-MM-DD");
    }
    const Date date{number(0, 4), number(5, 2), number(8, 2)};
    if (!date.isValid()) {
        throw std::invalid_argument("'" + text + "' não é uma data válida");
    }
    return date;
}

std::string Variant::kindName(Kind kind) {
    switch (kind) {
    case Kind::Null:
        return "nulo";
    case Kind::String:
        return "texto";
    case Kind::Integer:
        return "inteiro";
    case Kind::Double:
        return "real";
    case Kind::Boolean:
        return "lógico";
    case Kind::Date:
        return "data";
    case Kind::Array:
        return "array";
    case Kind::Packet:
        return "pacote de dados";
    case Kind::Delta:
        return "delta";
    case Kind::Encoded:
        return "valor codificado";
    }
    return "desconhecido";
}

std::string Variant::kindName() const {
    return kindName(kind());
}

std::string Variant::asString() const {
    switch (kind()) {
    case Kind::Null:
        return {};
    case Kind::String:
        return std::get<std::string>(value_);
    case Kind::Integer:
        return std::to_string(std::get<std::int64_t>(value_));
    case Kind::Double:
        return doubleText(std::get<double>(value_));
    case Kind::Boolean:
        return std::get<bool>(value_) ? "True" : "False";
    case Kind::Date:
        return std::get<Date>(value_).iso();
    default:
        cannotRead(kind(), Kind::String);
    }
}

std::int64_t Variant::asInteger() const {
    switch (kind()) {
    case Kind::String:
        return integerFromText(std::get<std::string>(value_));
    case Kind::Integer:
        return std::get<std::int64_t>(value_);
    case Kind::Double: {
        const double rounded = std::nearbyint(std::get<double>(value_));
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        constexpr double limit = 9223372036854775808.0;
        // Casting a double that does not fit is undefined behaviour, so the rounded value is
        // checked first. -2^63 itself fits and passes; NaN and infinities are caught by isfinite.
        if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit) {
            throw EVariantError("Valor real " + doubleText(std::get<double>(value_)) +
                                " não cabe em um inteiro");
        }
        return static_cast<std::int64_t>(rounded);
    }
    case Kind::Boolean:
        return std::get<bool>(value_) ? 1 : 0;
    default:
        cannotRead(kind(), Kind::Integer);
    }
}

double Variant::asDouble() const {
    switch (kind()) {
    case Kind::String:
        return doubleFromText(std::get<std::string>(value_));
    case Kind::Integer:
        // Beyond 2^53 a double cannot hold every integer: 9007199254740993 reads as
        // 9007199254740992.
        return static_cast<double>(std::get<std::int64_t>(value_));
    case Kind::Double:
        return std::get<double>(value_);
    case Kind::Boolean:
        return std::get<bool>(value_) ? 1.0 : 0.0;
    default:
        cannotRead(kind(), Kind::Double);
    }
}

bool Variant::asBoolean() const {
    switch (kind()) {
    case Kind::String: {
        const auto& text = std::get<std::string>(value_);
        const auto word = trimBlanks(text);
        if (sameName(word, "true")) {
            return true;
        }
        if (sameName(word, "false")) {
            return false;
        }
        // "2" reads as true and "0" as false. The integer parser's error is replaced so that the
        // message speaks of a logical value; both ways out leave the function, so control does not
        // run on into the next case.
        try {
            return integerFromText(text) != 0;
        } catch (const EVariantError&) {
            notA(text, "lógico");
        }
    }
    case Kind::Integer:
        return std::get<std::int64_t>(value_) != 0;
    case Kind::Double:
        return std::get<double>(value_) != 0.0;
    case Kind::Boolean:
        return std::get<bool>(value_);
    default:
        cannotRead(kind(), Kind::Boolean);
    }
}

Date Variant::asDate() const {
    switch (kind()) {
    case Kind::String:
        // fromIso throws std::invalid_argument, which callers of a variant do not expect, so it is
        // turned into EVariantError. Blanks are not trimmed here, unlike for numbers.
        try {
            return Date::fromIso(std::get<std::string>(value_));
        } catch (const std::invalid_argument&) {
            notA(std::get<std::string>(value_), "de data (AAAA-MM-DD)");
        }
    case Kind::Date:
        return std::get<Date>(value_);
    default:
        cannotRead(kind(), Kind::Date);
    }
}

// The reference points into the shared object and lasts only while some variant still holds it.
const VariantArray& Variant::asArray() const {
    if (kind() != Kind::Array) {
        cannotRead(kind(), Kind::Array);
    }
    return *std::get<std::shared_ptr<VariantArray>>(value_);
}

const DataPacket& Variant::asPacket() const {
    if (kind() != Kind::Packet) {
        cannotRead(kind(), Kind::Packet);
    }
    return *std::get<std::shared_ptr<DataPacket>>(value_);
}

const DeltaPacket& Variant::asDelta() const {
    if (kind() != Kind::Delta) {
        cannotRead(kind(), Kind::Delta);
    }
    return *std::get<std::shared_ptr<DeltaPacket>>(value_);
}

const EncodedValue& Variant::asEncoded() const {
    if (kind() != Kind::Encoded) {
        cannotRead(kind(), Kind::Encoded);
    }
    return *std::get<std::shared_ptr<const EncodedValue>>(value_);
}

namespace {
// Moves the held value out when `holder` is its only owner, copies it otherwise; the variant is left
// null either way, so a shared value is never seen half-moved.
template <class T> T takeShared(std::shared_ptr<T>& holder) {
    // Moving the pointer leaves the count as it was, so 1 means that no other variant holds the
    // object. Copying the pointer would raise the count and the move below would never happen.
    std::shared_ptr<T> taken = std::move(holder);
    if (taken.use_count() == 1) {
        return std::move(*taken);
    }
    return *taken;
}
} // namespace

VariantArray Variant::takeArray() && {
    if (kind() != Kind::Array) {
        cannotRead(kind(), Kind::Array);
    }
    VariantArray result = takeShared(std::get<std::shared_ptr<VariantArray>>(value_));
    // takeShared has left a null pointer behind while the kind still says Array; without this
    // reset a later asArray would dereference it.
    value_ = std::monostate{};
    return result;
}

DataPacket Variant::takePacket() && {
    if (kind() != Kind::Packet) {
        cannotRead(kind(), Kind::Packet);
    }
    DataPacket result = takeShared(std::get<std::shared_ptr<DataPacket>>(value_));
    value_ = std::monostate{};
    return result;
}

// Kinds must match before values count, so integer 1 and double 1.0 differ. The shared kinds are
// compared by content, because comparing value_ directly would compare their pointers and call two
// equal arrays different.
bool operator==(const Variant& a, const Variant& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case Variant::Kind::Array:
        return a.asArray() == b.asArray();
    case Variant::Kind::Packet:
        return a.asPacket() == b.asPacket();
    case Variant::Kind::Delta:
        return a.asDelta() == b.asDelta();
    case Variant::Kind::Encoded:
        return a.asEncoded() == b.asEncoded();
    default:
        return a.value_ == b.value_;
    }
}

// With duplicate names the first field wins.
int DataPacket::fieldIndex(const std::string& name) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (sameName(fields[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace dimesc::data
