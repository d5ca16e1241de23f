#include "platform/rpc_server/basic_auth.h"

#include <openssl/crypto.h>

#include <cstdint>

namespace dimesc::net {

namespace {

constexpr std::size_t MaxHeaderBytes = 4096;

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
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    while (!text.empty() && text.back() == '=') {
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
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    return held >= 6 ? std::nullopt : std::optional<std::string>(std::move(out));
}

} // namespace

std::optional<std::string> decodeBasicCredentials(std::string_view authorization) {
    constexpr std::string_view Scheme = "Basic ";
    if (authorization.size() > MaxHeaderBytes || authorization.size() < Scheme.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < Scheme.size(); ++i) {
        const char c = authorization[i];
        if ((c | 0x20) != (Scheme[i] | 0x20)) {
            return std::nullopt;
        }
    }
    std::string_view encoded = authorization.substr(Scheme.size());
    while (!encoded.empty() && encoded.front() == ' ') {
        encoded.remove_prefix(1);
    }
    while (!encoded.empty() && encoded.back() == ' ') {
        encoded.remove_suffix(1);
    }
    return decodeBase64(encoded);
}

std::string claimedUser(std::string_view authorization) {
    const std::optional<std::string> credentials = decodeBasicCredentials(authorization);
    if (!credentials) {
        return {};
    }
    return credentials->substr(0, credentials->find(':'));
}

} // namespace dimesc::net
