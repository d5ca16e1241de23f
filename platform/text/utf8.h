#pragma once
// UTF-8, the one set of rules: text is UTF-8 everywhere inside the program. A well-formed sequence is the
// shortest form of a code point up to U+10FFFF that is not a surrogate; anything else is malformed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dimesc::text {

// The code point at text[i], with i moved past it; nullopt (i unchanged) for a malformed or cut sequence.
// i < text.size().
std::optional<char32_t> decodeAt(std::string_view text, std::size_t& i);

// Bytes of the well-formed sequence at text[i] (1 for ASCII), 0 when it is malformed. i < text.size().
std::size_t sequenceLength(std::string_view text, std::size_t i);

// Throws std::invalid_argument on malformed UTF-8.
std::u32string toCodePoints(std::string_view utf8);

// A code point is written as is: the caller gives one (not a surrogate, at most U+10FFFF).
void appendUtf8(std::string& out, char32_t codePoint);
std::string toUtf8(char32_t codePoint);
std::string toUtf8(std::u32string_view codePoints);

bool isValidUtf8(std::string_view text);
bool isAscii(std::string_view text);

// Characters of a text. A byte that starts no well-formed sequence counts as one character.
std::size_t codePointCount(std::string_view text);
// Characters of a well-formed text; nullopt when it is not UTF-8.
std::optional<std::size_t> validCodePointCount(std::string_view text);

// A control character: U+0000 to U+001F and U+007F. A text the program did not write itself may carry
// one into a log line or onto a terminal, where it can forge a line or send commands to the terminal.
bool isControl(char c);
// Where the first control character of a text is; npos when there is none.
std::size_t firstControl(std::string_view text);
// The text with each control character written as \xNN (two upper-case hex digits); the rest as it is.
std::string escapeControls(std::string_view text);

} // namespace dimesc::text
