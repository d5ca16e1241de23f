/*
 * Converts between UTF-8 and code points. Decoding is strict and throws std::invalid_argument at
 * the first malformed sequence; counting decodes the whole text, so it throws on the same input.
 */
#include "platform/ui/utf8.h"

#include <stdexcept>

namespace dimesc::ui {

namespace {

[[noreturn]] void malformed() {
    throw std::invalid_argument("malformed UTF-8 text");
}

// Decodes the code point starting at text[i] and advances i past it.
char32_t decodeAt(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
        return lead;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        malformed();
    }
    // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and ends as
    // 0x20AC. Text that ends inside a sequence is refused before the read.
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size()) {
            malformed();
        }
        const auto next = static_cast<unsigned char>(text[i++]);
        if ((next & 0xC0) != 0x80) {
            malformed();
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Indexed by the number of continuation bytes, this refuses overlong forms: C0 80 decodes to
    // 0, below the 0x80 that two bytes must reach. Surrogates and values past 0x10FFFF are refused
    // too.
    static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        malformed();
    }
    return cp;
}

} // namespace

std::u32string toCodePoints(std::string_view utf8) {
    std::u32string result;
    // A code point takes at least one byte, so the byte count is always enough room.
    result.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        result.push_back(decodeAt(utf8, i));
    }
    return result;
}

std::string toUtf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string toUtf8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t cp : codePoints) {
        out += toUtf8(cp);
    }
    return out;
}

std::size_t codePointCount(std::string_view utf8) {
    return toCodePoints(utf8).size();
}

} // namespace dimesc::ui
