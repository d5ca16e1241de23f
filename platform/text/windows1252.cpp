/*
 * Converts single characters between Windows-1252 and Unicode, with both directions reading the
 * same 32-entry table so they stay inverse to each other.
 */
#include "platform/text/windows1252.h"

#include <array>
#include <cstddef>

namespace dimesc::text {

namespace {

// The characters at 0x80 to 0x9F; zero marks the five bytes left undefined.
constexpr std::array<char32_t, 32> HighControls{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

std::optional<char32_t> windows1252CodePoint(unsigned char byte) {
    if (byte < 0x80 || byte >= 0xA0) {
        return byte;
    }
    // Only 0x80 to 0x9F get here, so the index stays within 0 to 31: byte 0x99 reads entry 25,
    // U+2122.
    const char32_t ch = HighControls[byte - 0x80];
    return ch == 0 ? std::nullopt : std::optional<char32_t>(ch);
}

std::optional<unsigned char> windows1252Byte(char32_t codePoint) {
    // Code points 0x80 to 0x9F are left to the search, where they match no entry and end as
    // nullopt.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        return static_cast<unsigned char>(codePoint);
    }
    for (std::size_t k = 0; k < HighControls.size(); ++k) {
        if (HighControls[k] != 0 && HighControls[k] == codePoint) {
            return static_cast<unsigned char>(0x80 + k);
        }
    }
    return std::nullopt;
}

} // namespace dimesc::text
