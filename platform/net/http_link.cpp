#include "platform/net/http_link.h"

#include "platform/text/system_error_text.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

namespace dimesc::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Kind = ELinkFailure::Kind;

namespace {

// A read of the body takes whatever the socket holds, up to this much.
constexpr std::size_t ReadBytes = 1024 * 1024;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The cause as the user reads it: the system's own errors in Portuguese, the library's as it says them.
std::string causeOf(const beast::error_code& ec) {
    if (ec.category() == boost::system::system_category()) {
        return text::systemErrorText(ec.value());
    }
    return ec.message();
}

ELinkFailure connectFailure(const beast::error_code& ec) {
    if (ec == beast::error::timeout) {
        return {Kind::ConnectTimeout, causeOf(ec)};
    }
    if (ec == asio::error::connection_refused) {
        return {Kind::Refused, causeOf(ec)};
    }
    if (ec == asio::error::host_unreachable || ec == asio::error::network_unreachable) {
        return {Kind::Unreachable, causeOf(ec)};
    }
    return {Kind::ConnectOther, causeOf(ec)};
}

// A read or write that failed: timed out, cut off, or refused by the peer.
ELinkFailure transferFailure(const beast::error_code& ec, Kind otherwise) {
    if (ec == beast::error::timeout) {
        return {Kind::Timeout, causeOf(ec)};
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated ||
        ec == http::error::partial_message) {
        return {Kind::Closed, causeOf(ec)};
    }
    return {otherwise, causeOf(ec)};
}

// The server as the Host header names it: an IPv6 address in brackets, so that its colons do not read as
// the port's.
std::string hostHeader(const LinkSettings& settings) {
    beast::error_code notV6;
    asio::ip::make_address_v6(settings.host, notV6);
    const std::string host = notV6 ? settings.host : "[" + settings.host + "]";
    return host + ":" + std::to_string(settings.port);
}

} // namespace

struct HttpLink::Impl {
    explicit Impl(const LinkSettings& s) : settings(s), tlsContext(asio::ssl::context::tls_client) {
        if (settings.tls) {
            tlsContext.set_verify_mode(asio::ssl::verify_peer);
            if (settings.caFile.empty()) {
                tlsContext.set_default_verify_paths();
            } else {
                beast::error_code ec;
                tlsContext.load_verify_file(settings.caFile, ec);
                if (ec) {
                    // The TLS library says only that it failed: whether the file is there says more.
                    const std::string cause = ::access(settings.caFile.c_str(), R_OK) != 0
                                                  ? text::systemErrorText(errno)
                                                  : "não contém certificados PEM válidos";
                    throw ELinkFailure(Kind::CaFile, "o arquivo CaFile '" + settings.caFile +
                                                         "' não pôde ser lido (" + cause + ")");
                }
            }
        }
    }

    const LinkSettings& settings;
    asio::io_context io;
    asio::ssl::context tlsContext;
    std::optional<PlainStream> plain;
    std::optional<TlsStream> secure;
    beast::flat_buffer buffer;
    std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(ReadBytes);
    bool loopback = false;

    beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }

    bool open() const { return plain || secure; }

    void drop() {
        if (open()) {
            beast::error_code ignored;
            lowest().socket().close(ignored);
        }
        secure.reset();
        plain.reset();
        buffer.clear();
    }

    // Runs one asynchronous operation to its end on this thread, within `seconds`.
    template <class Start> beast::error_code run(int seconds, Start start) {
        beast::error_code result;
        lowest().expires_after(std::chrono::seconds(seconds));
        start([&result](const beast::error_code& ec, auto&&...) { result = ec; });
        io.restart();
        io.run();
        return result;
    }

    // Calls f with the stream in use, plain or TLS.
    template <class F> auto withStream(F f) { return secure ? f(*secure) : f(*plain); }

    // A kept connection the server has closed meanwhile reads as ready: nothing else comes unasked.
    bool closedByPeer() {
        pollfd ready{lowest().socket().native_handle(), POLLIN, 0};
        return ::poll(&ready, 1, 0) != 0;
    }

    void connect() {
        drop();
        tcp::resolver resolver(io);
        beast::error_code ec;
        const auto addresses = resolver.resolve(settings.host, std::to_string(settings.port), ec);
        if (ec) {
            throw ELinkFailure(Kind::NameNotFound, ec.message());
        }
        if (settings.tls) {
            secure.emplace(io, tlsContext);
        } else {
            plain.emplace(io);
        }
        ec = run(settings.connectTimeoutSeconds,
                 [&](auto done) { lowest().async_connect(addresses, [done](auto e, auto) { done(e); }); });
        if (ec) {
            drop();
            throw connectFailure(ec);
        }
        lowest().socket().set_option(tcp::no_delay(true), ec);
        loopback = lowest().socket().remote_endpoint(ec).address().is_loopback();
        if (secure) {
            handshake();
        }
    }

    void handshake() {
        SSL* ssl = secure->native_handle();
        beast::error_code ec;
        asio::ip::make_address(settings.host, ec);
        // The certificate must name the host as it was given: an address as an address, a name as a name.
        if (!ec) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), settings.host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, settings.host.c_str());
            SSL_set1_host(ssl, settings.host.c_str());
        }
        // The handshake is part of connecting: a server that never finishes it did not take the connection.
        ec = run(settings.connectTimeoutSeconds,
                 [&](auto done) { secure->async_handshake(asio::ssl::stream_base::client, done); });
        if (!ec) {
            return;
        }
        const long verified = SSL_get_verify_result(ssl);
        drop();
        if (verified != X509_V_OK) {
            throw ELinkFailure(Kind::Certificate, ec.message(), verified);
        }
        throw ELinkFailure(ec == beast::error::timeout ? Kind::ConnectTimeout : Kind::TlsRefused,
                           ec.message());
    }

    // Written piece by piece, each within the timeout: a large body to a slow link takes as long as it
    // takes while bytes move.
    void send(const http::request<http::string_body>& request) {
        http::request_serializer<http::string_body> serializer(request);
        while (!serializer.is_done()) {
            const beast::error_code ec = withStream([&](auto& stream) {
                return run(settings.timeoutSeconds,
                           [&](auto done) { http::async_write_some(stream, serializer, done); });
            });
            // A piece the server took no byte of in time is a failed send, not a reply that never came.
            if (ec == beast::error::timeout) {
                throw ELinkFailure(Kind::Write, causeOf(ec));
            }
            if (ec) {
                throw transferFailure(ec, Kind::Write);
            }
        }
    }

    // Reads the reply's head; gives whether the connection may be kept after the reply.
    bool receive(ReplySink& sink) {
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(
            std::numeric_limits<std::uint64_t>::max()); // boost::none compares as a limit of 0 here
        beast::error_code ec = withStream([&](auto& stream) {
            return run(settings.timeoutSeconds,
                       [&](auto done) { http::async_read_header(stream, buffer, parser, done); });
        });
        if (ec) {
            throw transferFailure(ec, Kind::BadHttp);
        }
        const auto& head = parser.get();
        ReplySink::Head given;
        given.status = head.result_int();
        if (const auto length = parser.content_length()) {
            given.length = static_cast<std::size_t>(*length);
        }
        given.contentEncoding = std::string(head[http::field::content_encoding]);
        given.wwwAuthenticate = std::string(head[http::field::www_authenticate]);
        sink.begin(given);
        const bool keep = parser.keep_alive();
        if (parser.is_done()) {
            return keep;
        }
        if (parser.chunked()) {
            readChunked(parser, sink);
            return keep;
        }
        readPlain(given.length, sink);
        return keep && given.length.has_value();
    }

    // A chunked body goes through the parser, which takes the chunks' framing out.
    void readChunked(http::response_parser<http::buffer_body>& parser, ReplySink& sink) {
        while (!parser.is_done()) {
            auto& body = parser.get().body();
            body.data = chunk.get();
            body.size = ReadBytes;
            const beast::error_code ec = withStream([&](auto& stream) {
                return run(settings.timeoutSeconds,
                           [&](auto done) { http::async_read_some(stream, buffer, parser, done); });
            });
            if (ec && ec != http::error::need_buffer) {
                throw transferFailure(ec, Kind::BadHttp);
            }
            if (body.size < ReadBytes) {
                sink.append(chunk.get(), ReadBytes - body.size);
            }
        }
    }

    // A body of a known length (or up to the close) is read from the socket straight into the chunk,
    // in reads as large as what has arrived.
    void readPlain(std::optional<std::size_t> length, ReplySink& sink) {
        std::size_t left = length.value_or(SIZE_MAX);
        const std::size_t early = std::min(buffer.size(), left);
        if (early > 0) {
            sink.append(static_cast<const char*>(buffer.data().data()), early);
            buffer.consume(early);
            left -= early;
        }
        while (left > 0) {
            std::size_t got = 0;
            const beast::error_code ec = withStream([&](auto& stream) {
                return run(settings.timeoutSeconds, [&](auto done) {
                    stream.async_read_some(asio::buffer(chunk.get(), std::min(left, ReadBytes)),
                                           [done, &got](const beast::error_code& e, std::size_t n) {
                                               got = n;
                                               done(e);
                                           });
                });
            });
            if (got > 0) {
                sink.append(chunk.get(), got);
                left -= got;
            }
            if (ec == asio::error::eof && !length) {
                return;
            }
            if (ec) {
                throw transferFailure(ec, Kind::BadHttp);
            }
        }
    }
};

HttpLink::HttpLink(LinkSettings settings)
    : settings_(std::move(settings)), impl_(std::make_unique<Impl>(settings_)) {}

HttpLink::~HttpLink() {
    impl_->drop();
}

void HttpLink::close() {
    impl_->drop();
}

bool HttpLink::peerIsLoopback() const {
    return impl_->loopback;
}

void HttpLink::exchange(const std::string& method, const std::string& target, const Headers& headers,
                        const std::string& body, ReplySink& sink) {
    Impl& link = *impl_;
    if (!link.open() || link.closedByPeer()) {
        link.connect();
    }
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, hostHeader(settings_));
    for (const auto& [name, value] : headers) {
        request.set(name, value);
    }
    request.keep_alive(true);
    if (!body.empty() || method == "POST") {
        request.body() = body;
        request.prepare_payload();
    }
    try {
        link.send(request);
        if (!link.receive(sink)) {
            link.drop();
        }
    } catch (...) {
        link.drop();
        throw;
    }
}

} // namespace dimesc::net
