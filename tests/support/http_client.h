#pragma once
// A plain HTTP/1.1 client for tests that speak to a server the way another peer would: one request on
// a connection of its own, the reply read whole. Synchronous: a test has nothing else to do meanwhile.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace dimesc::testing {

struct HttpReply {
    int status = 0; // 0: no reply (the connection failed or broke)
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    explicit operator bool() const { return status != 0; }
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (boost::beast::iequals(key, name)) {
                return value;
            }
        }
        return "";
    }
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline HttpReply httpRequest(int port, const std::string& method, const std::string& target,
                             const std::string& body = {}, const HttpHeaders& headers = {}) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code ec;
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(port)),
                   ec);
    if (ec) {
        return {};
    }
    // Written by hand, so that a test may send a header larger than any the library would build.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    if (method != "GET") {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    boost::asio::write(stream, boost::asio::buffer(request), ec);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max()); // boost::none compares as a limit of 0 here
    if (!ec) {
        http::read(stream, buffer, parser, ec);
    }
    if (ec && !parser.is_done()) {
        return {};
    }
    HttpReply reply;
    reply.status = parser.get().result_int();
    reply.body = std::move(parser.get().body());
    for (const auto& field : parser.get()) {
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return reply;
}

inline HttpReply httpPost(int port, const std::string& target, const std::string& body,
                          HttpHeaders headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return httpRequest(port, "POST", target, body, headers);
}

} // namespace dimesc::testing
