// An HTTP request head and body as the server reads them: Beast's request parser with the server's
// limits on the head and the body, fed the bytes in two pieces as a socket may deliver them, then the
// server's own readers of what a client sends: the PROXY header before the request, the Basic
// credentials and the encodings it accepts.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/rpc_server/basic_auth.h"
#include "platform/rpc_server/proxy_header.h"
#include "platform/rpc_server/wire_text_body.h"

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// What the parser claims of the header fits the bytes it was given.
void readProxyHeader(std::string_view bytes) {
    const dimesc::net::ProxyHeader header = dimesc::net::parseProxyHeader(bytes);
    using State = dimesc::net::ProxyHeader::State;
    if ((header.state == State::Done && header.length > bytes.size()) ||
        (header.state == State::Incomplete && header.need <= bytes.size())) {
        std::abort();
    }
}

// The name a request claims is the start of the credentials it decodes to.
void readCredentials(std::string_view authorization) {
    const auto credentials = dimesc::net::decodeBasicCredentials(authorization);
    const std::string user = dimesc::net::claimedUser(authorization);
    if ((credentials && credentials->compare(0, user.size(), user) != 0) || (!credentials && !user.empty())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readProxyHeader(std::string_view(reinterpret_cast<const char*>(data), size));
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(64 * 1024 * 1024);
    parser.eager(true);
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    const char* bytes = reinterpret_cast<const char*>(data);
    beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(bytes, cut), ec);
    if (ec == http::error::need_more) {
        ec = {};
    }
    if (!ec) {
        std::string rest(bytes + used, size - used);
        while (!ec && !rest.empty() && !parser.is_done()) {
            const std::size_t n = parser.put(boost::asio::buffer(rest), ec);
            if (n == 0) {
                break;
            }
            rest.erase(0, n);
        }
        if (!parser.is_done()) {
            parser.put_eof(ec);
        }
    }
    if (!ec && parser.is_done()) {
        http::request<http::string_body> message = parser.release();
        const std::string method(message.method_string());
        const std::string target(message.target());
        const auto field = [&message](http::field name) {
            const auto value = message[name];
            return std::string_view(value.data(), value.size());
        };
        readCredentials(field(http::field::authorization));
        const bool zstd = dimesc::net::acceptsEncoding(field(http::field::accept_encoding), "zstd");
        const bool keepAlive = message.keep_alive();
        if (method.size() + target.size() + message.body().size() + keepAlive + zstd == 0) {
            return 0;
        }
    }
    return 0;
}
