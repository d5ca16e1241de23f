/*
 * Extracts the credentials from an HTTP Basic authorization value. The scheme is matched first,
 * blanks are skipped, and the rest goes through a strict base64 decoder that rejects the whole
 * text on the first irregularity.
 */
#include "platform/text/basic_credentials.h"

#include <algorithm>
#include <cstdint>

namespace dimesc::text {

namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    // '=' gives -1 as well, so padding in the middle, or beyond the two characters stripped below,
    // is refused.
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Whole groups of four, '=' only as the last one or two characters, no bits left over.
std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    for (int padding = 0; padding < 2 && !text.empty() && text.back() == '='; ++padding) {
        text.remove_suffix(1);
    }
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const int value = sextet(c);
        if (value < 0) {
            return std::nullopt;
        }
        // "TWE=" is read as 19, 22, 4: after two characters 12 bits are held and 'M' goes out,
        // after three 'a' does, and two zero bits remain.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    // "TWF=" would leave the bits 01 and is refused, so two spellings cannot decode to the same
    // bytes.
    if (held >= 6 || (bits & ((1U << held) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<std::string> decodeBasicCredentials(std::string_view authorization) {
    constexpr std::string_view Scheme = "Basic ";
    if (authorization.size() <= Scheme.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < Scheme.size(); ++i) {
        // Setting bit 0x20 folds case: 'B' (0x42) and 'b' (0x62) both give 0x62.
        if ((authorization[i] | 0x20) != (Scheme[i] | 0x20)) {
            return std::nullopt;
        }
    }
    std::string_view encoded = authorization.substr(Scheme.size());
    // With blanks alone the search gives npos, which min turns into the full length; the empty
    // rest decodes to an empty string, not nullopt.
    encoded.remove_prefix(std::min(encoded.find_first_not_of(' '), encoded.size()));
    return decodeBase64(encoded);
}

} // namespace dimesc::text
