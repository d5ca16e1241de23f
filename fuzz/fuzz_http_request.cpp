// An HTTP request head and body as the server reads them: Beast's request parser with the server's
// limits on the head and the body, fed the bytes in two pieces as a socket may deliver them, then the
// fields the server takes from a whole request.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace beast = boost::beast;
namespace http = beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
        const std::string authorization(message[http::field::authorization]);
        const bool keepAlive = message.keep_alive();
        if (method.size() + target.size() + authorization.size() + message.body().size() + keepAlive == 0) {
            return 0;
        }
    }
    return 0;
}
