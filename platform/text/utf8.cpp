/*
 * Validates, counts, decodes and encodes UTF-8, and finds or escapes control characters.
 * sequenceLength holds the rules for what is well formed; decodeAt relies on it before extracting
 * bits, and walk uses it to count characters, skipping ASCII runs quickly. The two counting
 * functions share walk and differ only in whether a malformed byte stops it. Encoding goes through
 * appendUtf8, which does not validate its input.
 */
#include "platform/text/utf8.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace dimesc::text {

namespace {

unsigned char byteAt(std::string_view text, std::size_t i) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for ASCII in the
    // comparisons.
    return static_cast<unsigned char>(text[i]);
}

// Index of the first byte from i on that is not ASCII (text.size() when none is), eight bytes at a time:
// most texts here are plain ASCII.
std::size_t skipAscii(std::string_view text, std::size_t i) {
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    // `i` must not exceed the size, or the unsigned subtraction wraps around.
    while (text.size() - i >= sizeof(std::uint64_t)) {
        std::uint64_t word;
        // memcpy allows a read from any address, aligned or not.
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & highBits) != 0) {
            // The word only tells that some byte is not ASCII; the loop below finds which, so byte
            // order does not matter.
            break;
        }
        i += sizeof word;
    }
    while (i < text.size() && byteAt(text, i) < 0x80) {
        ++i;
    }
    return i;
}

// Walks a text sequence by sequence; `malformed` is called with each byte that starts no sequence, and
// the walk goes on after it. Gives the number of characters.
template <class OnMalformed> std::size_t walk(std::string_view text, OnMalformed malformed) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t plain = skipAscii(text, i);
        count += plain - i;
        i = plain;
        if (i == text.size()) {
            return count;
        }
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            // The callback decides whether to go on; when it stops the walk, the offending byte is
            // not counted.
            if (!malformed()) {
                return count;
            }
            // Only one byte is skipped, so a cut sequence E2 82 counts as two characters.
            ++i;
        } else {
            i += length;
        }
        ++count;
    }
}

} // namespace

std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const unsigned char lead = byteAt(text, i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80; // the range the second byte may take
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms and 80 to BF only continue a sequence; they all
    // fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 9F BF would spell U+07FF, which fits in two bytes, and ED A0 80 would spell the
        // surrogate U+D800.
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first, so that reading byte i + 1 stays within the text.
    if (text.size() - i < length || byteAt(text, i + 1) < low || byteAt(text, i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((byteAt(text, i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

std::optional<char32_t> decodeAt(std::string_view text, std::size_t& i) {
    const std::size_t length = sequenceLength(text, i);
    if (length == 0) {
        return std::nullopt;
    }
    // Indexed by sequence length: the payload bits of the lead byte. For E2 82 AC, 0xE2 & 0x0F is
    // 2, then 0x82, then 0x20AC.
    static constexpr unsigned char leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t codePoint = byteAt(text, i) & leadBits[length];
    for (std::size_t k = 1; k < length; ++k) {
        codePoint = (codePoint << 6) | (byteAt(text, i + k) & 0x3F);
    }
    i += length;
    return codePoint;
}

std::u32string toCodePoints(std::string_view utf8) {
    std::u32string result;
    // A code point takes at least one byte, so the result never outgrows this.
    result.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        // decodeAt moves `i` itself, which is why the loop header has no increment.
        const auto codePoint = decodeAt(utf8, i);
        if (!codePoint) {
            throw std::invalid_argument("malformed UTF-8 text");
        }
        result.push_back(*codePoint);
    }
    return result;
}

void appendUtf8(std::string& out, char32_t cp) {
    // The limits are what 7, 11 and 16 payload bits can hold, so the shortest form is chosen.
    // U+1F600 takes the last branch and becomes F0 9F 98 80.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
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
}

std::string toUtf8(char32_t codePoint) {
    std::string out;
    appendUtf8(out, codePoint);
    return out;
}

std::string toUtf8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (const char32_t codePoint : codePoints) {
        appendUtf8(out, codePoint);
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    return validCodePointCount(text).has_value();
}

bool isAscii(std::string_view text) {
    return skipAscii(text, 0) == text.size();
}

std::size_t codePointCount(std::string_view text) {
    return walk(text, [] { return true; });
}

std::optional<std::size_t> validCodePointCount(std::string_view text) {
    bool valid = true;
    // The assignment both records the failure and, being false, ends the walk at the first
    // malformed byte; the partial count is then dropped.
    const std::size_t count = walk(text, [&valid] { return valid = false; });
    if (!valid) {
        return std::nullopt;
    }
    return count;
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are not controls, so multi-byte characters pass through escapeControls
    // intact.
    return byte < 0x20 || byte == 0x7F;
}

std::size_t firstControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isControl(text[i])) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string escapeControls(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (isControl(c)) {
            const auto byte = static_cast<unsigned char>(c);
            // A line feed (0x0A) becomes \x0A. Backslashes already in the text are left alone, so
            // the result is for reading and cannot be reliably turned back.
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace dimesc::text
