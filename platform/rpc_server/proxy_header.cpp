/*
 * Decides from the bytes read so far whether a connection starts with a whole PROXY header, text
 * (v1) or binary (v2), and which client it names. The parser keeps no state: the caller passes
 * everything read from the first byte on, and on an incomplete answer reads up to the size asked
 * for and calls again. That size never reaches past the header, because the bytes after it belong
 * to the TLS handshake or the request.
 */
#include "platform/rpc_server/proxy_header.h"

#include "platform/rpc_server/address_text.h"

#include <boost/asio/ip/address.hpp>

#include <vector>

namespace dimesc::net {

namespace {

constexpr std::string_view V1Start = "PROXY ";
// The length is given because the signature holds a NUL, at which a plain literal would end after
// four bytes.
constexpr std::string_view V2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr std::size_t V1MaxLength = 107;
constexpr std::size_t V2HeadLength = 16;

// `need` is the total size wanted, counted from the first byte, not the number of bytes still to
// come.
ProxyHeader incomplete(std::size_t need) {
    ProxyHeader header;
    header.need = need;
    return header;
}

ProxyHeader invalid() {
    ProxyHeader header;
    header.state = ProxyHeader::State::Invalid;
    return header;
}

// An empty address means the header names no client, and the session then keeps the address of the
// socket.
ProxyHeader done(std::size_t length, std::string address = {}, std::uint16_t port = 0) {
    ProxyHeader header;
    header.state = ProxyHeader::State::Done;
    header.length = length;
    header.clientAddress = std::move(address);
    header.clientPort = port;
    return header;
}

// Two spaces in a row yield an empty word, which counts towards the five parseV1 expects.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        out.push_back(line.substr(0, space));
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    return out;
}

ProxyHeader parseV1(std::string_view bytes) {
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos) {
        // The line's length is unknown until its end is seen, so one byte more is asked for: 40
        // bytes without a line break ask for 41.
        return bytes.size() >= V1MaxLength ? invalid() : incomplete(bytes.size() + 1);
    }
    const std::vector<std::string_view> parts = words(bytes.substr(V1Start.size(), end - V1Start.size()));
    if (!parts.empty() && parts[0] == "UNKNOWN") {
        return done(end + 2);
    }
    if (parts.size() != 5 || (parts[0] != "TCP4" && parts[0] != "TCP6")) {
        return invalid();
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(parts[1]), ec);
    if (ec || address.is_v4() != (parts[0] == "TCP4")) {
        return invalid();
    }
    unsigned port = 0;
    for (const char c : parts[3]) {
        // Checked at each digit, so a long run of digits is refused before the number can
        // overflow.
        if (c < '0' || c > '9' || (port = port * 10 + static_cast<unsigned>(c - '0')) > 65535) {
            return invalid();
        }
    }
    return done(end + 2, addressText(address), static_cast<std::uint16_t>(port));
}

std::uint16_t bigEndian16(std::string_view bytes, std::size_t at) {
    // Without the unsigned casts a byte of 0x80 or more would be sign-extended and spoil the
    // result.
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

ProxyHeader parseV2(std::string_view bytes) {
    if (bytes.size() < V2HeadLength) {
        return incomplete(V2HeadLength);
    }
    const auto versionCommand = static_cast<unsigned char>(bytes[12]);
    const auto family = static_cast<unsigned char>(bytes[13]);
    // With a length field of 12 the whole header is 28 bytes.
    const std::size_t length = V2HeadLength + bigEndian16(bytes, 14);
    if ((versionCommand >> 4) != 2) {
        return invalid();
    }
    if (bytes.size() < length) {
        return incomplete(length);
    }
    const std::string_view body = bytes.substr(V2HeadLength, length - V2HeadLength);
    if ((versionCommand & 0x0F) == 0) {
        return done(length); // LOCAL: the proxy's own connection, a health check
    }
    // Two 4-byte addresses, then two ports: the source port is at 8. Anything after these 12 bytes
    // is skipped but still counted in the length.
    if (family == 0x11 && body.size() >= 12) {
        boost::asio::ip::address_v4::bytes_type raw{};
        for (std::size_t i = 0; i < raw.size(); ++i) {
            raw[i] = static_cast<unsigned char>(body[i]);
        }
        return done(length, addressText(boost::asio::ip::address_v4(raw)), bigEndian16(body, 8));
    }
    if (family == 0x21 && body.size() >= 36) {
        boost::asio::ip::address_v6::bytes_type raw{};
        for (std::size_t i = 0; i < raw.size(); ++i) {
            raw[i] = static_cast<unsigned char>(body[i]);
        }
        return done(length, addressText(boost::asio::ip::address_v6(raw)), bigEndian16(body, 32));
    }
    return (versionCommand & 0x0F) == 1 ? done(length) : invalid(); // another family: none to name
}

} // namespace

ProxyHeader parseProxyHeader(std::string_view bytes) {
    const std::size_t common = std::min(bytes.size(), V2Signature.size());
    // No bytes at all would match any prefix, hence the test for empty.
    if (bytes.substr(0, common) == V2Signature.substr(0, common) && !bytes.empty() && bytes[0] == '\r') {
        return bytes.size() < V2Signature.size() ? incomplete(V2HeadLength) : parseV2(bytes);
    }
    const std::size_t start = std::min(bytes.size(), V1Start.size());
    if (bytes.substr(0, start) != V1Start.substr(0, start)) {
        return invalid();
    }
    return bytes.size() < V1Start.size() ? incomplete(V1Start.size()) : parseV1(bytes);
}

} // namespace dimesc::net
