#pragma once
// UTF-8 <-> code points. Text is UTF-8 everywhere; edits count and edit code points.

#include <cstddef>
#include <string>
#include <string_view>

namespace dimesc::ui {

// Throws std::invalid_argument on malformed UTF-8.
std::u32string toCodePoints(std::string_view utf8);
std::string toUtf8(std::u32string_view codePoints);
std::string toUtf8(char32_t codePoint);
std::size_t codePointCount(std::string_view utf8);

} // namespace dimesc::ui
