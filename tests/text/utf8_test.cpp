/*
 * Runs one table of byte strings through validation, counting, decoding, sequence length and
 * encoding, so the routines cannot disagree on what is well formed. A non-empty row holds exactly
 * one code point or is malformed from its first byte, which lets the loop check where decoding
 * stopped. The other tests use longer texts that mix ASCII runs with multi-byte characters.
 */
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace dimesc::text;

namespace {

struct Case {
    const char* what;
    std::string bytes;
    bool valid;
    char32_t first; // the first code point, when valid
};

// The nul row passes an explicit length, because building a string from a plain literal would stop
// at the zero byte and repeat the empty row.
const Case Cases[] = {
    {"ASCII", "D", true, U'D'},
    {"empty", "", true, 0},
    {"two bytes", "\xC3\xA7", true, U'ç'},
    {"three bytes", "\xE2\x82\xAC", true, U'€'},
    {"four bytes", "\xF0\x9F\x98\x80", true, U'\U0001F600'},
    {"last code point", "\xF4\x8F\xBF\xBF", true, U'\U0010FFFF'},
    {"before the surrogates", "\xED\x9F\xBF", true, U'\uD7FF'},
    {"nul", std::string("\0", 1), true, 0},
    {"overlong two bytes", "\xC0\x80", false, 0},
    {"overlong C1", "\xC1\xBF", false, 0},
    {"overlong three bytes", "\xE0\x80\xAF", false, 0},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, 0},
    {"high surrogate", "\xED\xA0\x80", false, 0},
    {"low surrogate", "\xED\xBF\xBF", false, 0},
    {"past U+10FFFF", "\xF4\x90\x80\x80", false, 0},
    {"lead F5", "\xF5\x80\x80\x80", false, 0},
    {"lone continuation", "\x80", false, 0},
    {"truncated two bytes", "\xC3", false, 0},
    {"truncated three bytes", "\xE2\x82", false, 0},
    {"truncated four bytes", "\xF0\x9F\x98", false, 0},
    {"bad continuation", "\xC3\x28", false, 0},
    {"FF", "\xFF", false, 0},
};

} // namespace

TEST(Utf8, EveryRoutineKeepsTheSameRules) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
        EXPECT_EQ(validCodePointCount(c.bytes).has_value(), c.valid);
        // Empty text is valid and counts zero code points, but has nothing to decode at index 0.
        if (c.bytes.empty()) {
            continue;
        }
        std::size_t i = 0;
        const auto decoded = decodeAt(c.bytes, i);
        EXPECT_EQ(decoded.has_value(), c.valid);
        EXPECT_EQ(sequenceLength(c.bytes, 0) != 0, c.valid);
        if (c.valid) {
            EXPECT_EQ(*decoded, c.first);
            EXPECT_EQ(i, c.bytes.size()) << "one code point, all of its bytes";
            EXPECT_EQ(toUtf8(*decoded), c.bytes) << "encodes back to the same bytes";
            EXPECT_EQ(toCodePoints(c.bytes), std::u32string(1, c.first));
        } else {
            EXPECT_EQ(i, 0u) << "a malformed sequence is not taken";
            EXPECT_THROW(toCodePoints(c.bytes), std::invalid_argument);
        }
    }
}

TEST(Utf8, CountsCharactersPastTheAsciiRuns) {
    // Long enough that the word-at-a-time path runs, with the characters at both ends of a word.
    const std::string text = "Número de trabalhadores: 12345678 çãõ 12345678€";
    // 47 characters in 53 bytes: ú, ç, ã and õ take one extra byte each and € takes two.
    EXPECT_EQ(codePointCount(text), 47u);
    EXPECT_EQ(validCodePointCount(text), 47u);
    EXPECT_TRUE(isAscii("0123456789abcdefghij"));
    EXPECT_FALSE(isAscii("0123456789abcdefghi\xC3\xA7"));
    // The literal is split because a hex escape takes in the hex digits that follow it.
    EXPECT_FALSE(isAscii("\xC3\xA7"
                         "0123456789abcdefghi"));
    EXPECT_EQ(toUtf8(toCodePoints(text)), text);
}

TEST(Utf8, AMalformedByteCountsAsOneCharacterAndSpoilsTheText) {
    const std::string text = "Compra\xC3 12345678\x80\xE2\x82\xAC";
    // 6 letters, the stray C3, a space, 8 digits, the stray 80 and the euro sign make 18.
    EXPECT_EQ(codePointCount(text), 18u);
    EXPECT_FALSE(validCodePointCount(text));
    EXPECT_FALSE(isValidUtf8("0123456789abcdefghij\xED\xA0\x80"));
}
