#pragma once
// Windows-1252, the one table: the declaration file is written in it, and lists saved by a spreadsheet
// may come in it. Bytes below 0x80 and from 0xA0 are the code points of the same number; 0x80 to 0x9F
// hold typographic characters, five of them none at all.

#include <optional>

namespace dimesc::text {

// The character a byte stands for; nullopt for the five bytes the encoding leaves undefined.
std::optional<char32_t> windows1252CodePoint(unsigned char byte);

// The byte that holds a character; nullopt when the encoding cannot hold it.
std::optional<unsigned char> windows1252Byte(char32_t codePoint);

} // namespace dimesc::text
