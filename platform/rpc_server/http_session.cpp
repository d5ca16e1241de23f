#include "platform/rpc_server/http_session.h"

#include "platform/rpc_server/address_text.h"
#include "platform/rpc_server/basic_auth.h"
#include "platform/rpc_server/proxy_header.h"
#include "platform/rpc_server/wire_text_body.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace dimesc::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Response = http::response<WireTextBody>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// What a client is told to wait before it tries again, on any 503 whose handler did not say.
constexpr const char* RetryAfterSeconds = "5";

std::string millis(std::chrono::milliseconds span) {
    return std::to_string(span.count()) + " ms";
}

template <class Stream>
class Session : public RegisteredSession, public std::enable_shared_from_this<Session<Stream>> {
  public:
    Session(HttpCore& core, Stream stream, PeerOf from)
        : core_(core), stream_(std::move(stream)), from_(std::move(from)), delay_(stream_.get_executor()),
          headDue_(Clock::now() + core.limits.firstHeadDeadline) {}
    ~Session() override { core_.sessions.remove(this); }

    void begin() {
        core_.sessions.add(this, this->shared_from_this(), from_.address, from_.trusted);
        if (core_.stopping) {
            close();
            return;
        }
        lowest().expires_at(headDue_);
        if (from_.trusted && core_.proxyProtocol) {
            readProxyHeader(MinProxyHeader);
        } else {
            open();
        }
    }

    void open() {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            waitForRequest();
        } else {
            stream_.async_handshake(
                asio::ssl::stream_base::server,
                [self = this->shared_from_this()](beast::error_code ec) { self->handshook(ec); });
        }
    }

    // Exactly the header's bytes are read, a few at a time: what follows (a TLS handshake, a request)
    // stays in the socket for the stream that reads it.
    void readProxyHeader(std::size_t want) {
        const std::size_t have = proxyBytes_.size();
        proxyBytes_.resize(want);
        asio::async_read(lowest(), asio::buffer(proxyBytes_.data() + have, want - have),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->proxyHeaderRead(ec);
                         });
    }

    void proxyHeaderRead(beast::error_code ec) {
        if (ec) {
            close();
            return;
        }
        const ProxyHeader header = parseProxyHeader(proxyBytes_);
        if (header.state == ProxyHeader::State::Incomplete) {
            readProxyHeader(header.need);
            return;
        }
        if (header.state == ProxyHeader::State::Invalid) {
            core_.write(from_.peer + " no valid PROXY header from a trusted proxy; connection closed");
            close();
            return;
        }
        if (!header.clientAddress.empty()) {
            from_.address = header.clientAddress;
            from_.peer = peerText(header.clientAddress, header.clientPort);
            // The proxy passes the client's bytes through: what follows is the client's own word.
            from_.trusted = false;
        }
        proxyBytes_ = std::string();
        open();
    }

    void stopIfIdle() override {
        asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
            if (!self->busy_) {
                self->close();
            }
        });
    }

    void forceClose() override {
        asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->close(); });
    }

    void closeForRoom() override { forceClose(); }

  private:
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    void handshook(beast::error_code ec) {
        if (ec) {
            // A handshake cut by its deadline or closed for room is no news for the log.
            if (ec != beast::error::timeout && ec != asio::error::operation_aborted &&
                lowest().socket().is_open()) {
                core_.write(from_.peer + " TLS handshake failed: " + ec.message());
            }
            close();
            return;
        }
        waitForRequest();
    }

    // Between requests: the connection may stay idle for a short while only. Before its first request
    // it has until its head is due.
    void waitForRequest() {
        if (core_.stopping) {
            closeGracefully();
            return;
        }
        if (buffer_.size() > 0) {
            readRequest(); // the next request came with the last one
            return;
        }
        if (answered_) {
            lowest().expires_after(core_.limits.idleTimeout);
        } else {
            lowest().expires_at(headDue_);
        }
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->buffer_.commit(n);
                                    if (ec) {
                                        self->close(); // idle too long, or the client left: not a failure
                                        return;
                                    }
                                    self->readRequest();
                                });
    }

    // From its first byte, the whole request must arrive within the deadline, however it trickles.
    void readRequest() {
        started_ = Clock::now();
        requestPeer_ = from_.peer;
        const Clock::time_point due = started_ + core_.limits.requestDeadline;
        lowest().expires_at(answered_ ? due : std::min(due, headDue_));
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(core_.limits.maxHeaderBytes));
        parser_->body_limit(core_.limits.maxBodyBytes);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) {
                                        self->read(ec);
                                    } else {
                                        self->headRead();
                                    }
                                });
    }

    void headRead() {
        core_.sessions.requested(this);
        lowest().expires_at(started_ + core_.limits.requestDeadline);
        readBody();
    }

    // A large body is read only once the memory for it is free; meanwhile its bytes wait in the kernel.
    void readBody() {
        const std::size_t bytes = parser_->chunked()
                                      ? core_.limits.maxBodyBytes
                                      : static_cast<std::size_t>(parser_->content_length().value_or(0));
        if (bytes > core_.limits.smallBodyBytes) {
            std::optional<BodyAllowance::Share> share =
                core_.bodies.tryTake(std::min(bytes, core_.limits.maxBodyBytes));
            if (!share) {
                waitForBodyRoom();
                return;
            }
            body_ = std::move(*share);
        }
        http::async_read(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->read(ec); });
    }

    void waitForBodyRoom() {
        if (Clock::now() - started_ > core_.limits.requestDeadline) {
            read(beast::error::timeout);
            return;
        }
        delay_.expires_after(BodyRoomRetry);
        delay_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->readBody();
            }
        });
    }

    void read(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            core_.write(from_.peer + " request body over the limit of " +
                        std::to_string(core_.limits.maxBodyBytes) + " bytes; refused");
            keepAlive_ = false;
            unread_ = true;
            respond(core_.handlers.tooLarge(core_.limits.maxBodyBytes));
            return;
        }
        if (ec == beast::error::timeout) {
            if (parser_ && parser_->got_some()) {
                core_.write(from_.peer + " request not whole within " + millis(core_.limits.requestDeadline) +
                            "; connection closed");
            }
            close();
            return;
        }
        if (ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted || ec == asio::error::eof) {
            close();
            return;
        }
        if (ec) {
            core_.write(from_.peer + " bad HTTP request (" + ec.message() + "); connection closed");
            keepAlive_ = false;
            unread_ = true;
            HttpReply reply;
            reply.status = 400;
            respond(std::move(reply));
            return;
        }
        http::request<http::string_body> message = parser_->release();
        parser_.reset();
        keepAlive_ = message.keep_alive();
        acceptsZstd_ = acceptsEncoding(std::string(message[http::field::accept_encoding]), "zstd");
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.authorization = std::string(message[http::field::authorization]);
        request.peer = from_.peer;
        request.client = from_.address;
        if (from_.trusted) {
            forwardedFor(std::string(message["X-Forwarded-For"]), request);
        }
        requestPeer_ = request.peer;
        request.body = std::move(message.body());
        busy_ = true;
        lowest().expires_never(); // the call may take its time; the client waits for it
        if (core_.handlers.isOpen && core_.handlers.isOpen(request)) {
            quiet_ = true;
            work(std::move(request), AuthResult::accepted({}));
        } else {
            quiet_ = false;
            admit(std::move(request));
        }
    }

    // A trusted proxy's request comes from the last address it forwarded for; a value that is no
    // address is ignored.
    static void forwardedFor(std::string_view header, HttpRequest& request) {
        const std::size_t comma = header.rfind(',');
        std::string_view last = comma == std::string_view::npos ? header : header.substr(comma + 1);
        while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) {
            last.remove_prefix(1);
        }
        while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) {
            last.remove_suffix(1);
        }
        beast::error_code ec;
        const asio::ip::address address = asio::ip::make_address(std::string(last), ec);
        if (last.empty() || ec) {
            return;
        }
        request.client = addressText(address);
        request.peer = peerText(request.client);
    }

    // What is known at once decides on a worker; a password to verify goes to the check threads,
    // after the throttle's wait.
    void admit(HttpRequest request) {
        asio::post(core_.workers, [self = this->shared_from_this(), request = std::move(request)]() mutable {
            std::optional<AuthResult> known = self->known(request);
            if (known) {
                self->serve(std::move(request), std::move(*known));
                return;
            }
            asio::post(self->stream_.get_executor(), [self, request = std::move(request)]() mutable {
                self->awaitTurn(std::move(request));
            });
        });
    }

    std::optional<AuthResult> known(const HttpRequest& request) {
        if (!core_.handlers.verify) {
            return AuthResult::accepted({});
        }
        if (!core_.handlers.admit) {
            return std::nullopt;
        }
        return guarded([&] { return core_.handlers.admit(request); });
    }

    void awaitTurn(HttpRequest request) {
        const std::string name = claimedUser(request.authorization);
        const auto wait = core_.throttle.takeTurn(request.client, name);
        if (!wait) {
            serve(
                std::move(request),
                AuthResult::unavailable("muitas tentativas de acesso recusadas; tente novamente mais tarde"));
            return;
        }
        delay_.expires_after(*wait);
        delay_.async_wait([self = this->shared_from_this(),
                           request = std::move(request)](beast::error_code waitError) mutable {
            if (waitError) {
                self->core_.throttle.endTurn(request.client, claimedUser(request.authorization));
                return;
            }
            self->verify(std::move(request));
        });
    }

    void verify(HttpRequest request) {
        std::string address = request.client;
        std::string name = claimedUser(request.authorization);
        auto check = [self = this->shared_from_this(), request = std::move(request)]() mutable {
            AuthResult result = self->guarded([&] { return self->core_.handlers.verify(request); });
            asio::post(self->core_.workers,
                       [self, request = std::move(request), result = std::move(result)]() mutable {
                           self->note(request, result);
                           self->core_.throttle.endTurn(request.client, claimedUser(request.authorization));
                           self->work(std::move(request), std::move(result));
                       });
        };
        core_.checkQueue.push(std::move(address), std::move(name), std::move(check));
        // The queue's check holds the session; the thread's turn needs only the queue.
        asio::post(core_.checks, [&queue = core_.checkQueue] { queue.runNext(); });
    }

    // A check that throws could not decide: the server cannot tell, which is no failed login.
    template <class Check> auto guarded(Check check) -> decltype(check()) {
        try {
            return check();
        } catch (const std::exception& e) {
            core_.write(from_.peer + " credentials not checked: " + e.what());
        } catch (...) {
            core_.write(from_.peer + " credentials not checked");
        }
        return AuthResult::unavailable("falha ao verificar as credenciais");
    }

    void serve(HttpRequest request, AuthResult auth) {
        note(request, auth);
        work(std::move(request), std::move(auth));
    }

    void note(const HttpRequest& request, const AuthResult& auth) {
        const std::string name = auth.user.empty() ? claimedUser(request.authorization) : auth.user;
        if (auth.outcome == AuthResult::Outcome::Refused) {
            core_.throttle.noteFailure(request.client, name);
        } else if (auth.isAccepted() && !auth.user.empty()) {
            core_.throttle.noteSuccess(request.client, auth.user);
        }
    }

    // On a worker: the call itself; its body's memory is given back once it is served.
    void work(HttpRequest request, AuthResult auth) {
        auto run = [self = this->shared_from_this(), request = std::move(request), auth = std::move(auth),
                    body = std::move(body_)]() mutable {
            HttpReply reply = self->call(request, auth);
            request.body = std::string();
            body = BodyAllowance::Share();
            asio::post(self->stream_.get_executor(),
                       [self, reply = std::move(reply)]() mutable { self->respond(std::move(reply)); });
        };
        if (core_.workers.get_executor().running_in_this_thread()) {
            run();
        } else {
            asio::post(core_.workers, std::move(run));
        }
    }

    HttpReply call(HttpRequest& request, const AuthResult& auth) {
        try {
            return core_.handlers.serve(request, auth);
        } catch (const std::exception& e) {
            core_.write(from_.peer + " request failed: " + e.what());
        } catch (...) {
            core_.write(from_.peer + " request failed");
        }
        HttpReply reply;
        reply.status = 500;
        return reply;
    }

    void respond(HttpReply reply) {
        busy_ = true;
        response_.emplace();
        response_->result(static_cast<unsigned>(reply.status));
        response_->version(11);
        for (const auto& [name, value] : reply.headers) {
            response_->set(name, value);
        }
        if (reply.status == 503 && response_->find(http::field::retry_after) == response_->end()) {
            response_->set(http::field::retry_after, RetryAfterSeconds);
        }
        if (reply.body.size() > 0 && response_->find(http::field::content_type) == response_->end()) {
            response_->set(http::field::content_type, "application/json");
        }
        response_->body() = std::move(reply.body);
        response_->keep_alive(keepAlive_ && !core_.stopping);
        if (acceptsZstd_ && reply.status == 200 && response_->body().size() >= CompressedReplyBytes) {
            response_->set(http::field::content_encoding, "zstd");
            response_->chunked(true); // compressed while it is written, so of no length known before
        } else {
            response_->prepare_payload();
        }
        note_ = std::move(reply.logNote);
        lowest().expires_after(core_.limits.writeDeadline);
        http::async_write(
            stream_, *response_,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
    }

    void written(beast::error_code ec) {
        const bool keep = response_->keep_alive();
        const unsigned status = response_->result_int();
        response_.reset();
        busy_ = false;
        answered_ = true;
        if (!quiet_ && (!note_.empty() || status != 200)) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
            core_.write(requestPeer_ + " " + (note_.empty() ? "-" : note_) + " HTTP " +
                        std::to_string(status) + " " + millis(spent) +
                        (ec ? " (reply not delivered: " + ec.message() + ")" : ""));
        }
        if (ec) {
            close();
        } else if (keep) {
            waitForRequest();
        } else {
            closeGracefully();
        }
    }

    // After a last reply: say so to the peer and give it a moment to read before the socket goes, so that
    // unread request bytes do not turn the close into a reset that loses the reply.
    void closeGracefully() {
        busy_ = true; // nothing more to serve; the close is under way
        lowest().expires_after(std::chrono::seconds(1));
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            beast::error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            drain();
        } else if (unread_) {
            drain(); // then the TLS close, once the client stops sending
        } else {
            shutdownTls();
        }
    }

    void shutdownTls() {
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->close(); });
        }
    }

    void drain() {
        buffer_.clear();
        stream_.async_read_some(
            buffer_.prepare(4096), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                if (!ec) {
                    self->drain();
                } else if (std::is_same_v<Stream, beast::tcp_stream> || !self->lowest().socket().is_open()) {
                    self->close();
                } else {
                    self->shutdownTls();
                }
            });
    }

    void close() {
        delay_.cancel();
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    HttpCore& core_;
    Stream stream_;
    PeerOf from_;
    asio::steady_timer delay_;
    beast::flat_buffer buffer_;
    static constexpr std::chrono::milliseconds BodyRoomRetry{10};

    std::optional<http::request_parser<http::string_body>> parser_;
    BodyAllowance::Share body_; // the memory of the body being read, counted until its call is served
    std::optional<Response> response_;
    std::string note_;
    std::string requestPeer_; // the client of the request being answered, for its log line
    std::string proxyBytes_;  // a PROXY header while it is read
    static constexpr std::size_t MinProxyHeader = 8; // no header of either version is shorter
    const Clock::time_point headDue_;                // the first request head, handshake included
    Clock::time_point started_ = Clock::now();
    bool keepAlive_ = true;
    bool acceptsZstd_ = false; // the request being served accepts a zstd-compressed reply
    bool busy_ = false;
    bool answered_ = false;
    bool quiet_ = false;  // an open route's request: not in the request log
    bool unread_ = false; // refused before its end: the client may still be sending it
};

} // namespace

void startSession(HttpCore& core, tcp::socket socket, PeerOf from) {
    if (core.tls) {
        std::make_shared<Session<TlsStream>>(core, TlsStream(beast::tcp_stream(std::move(socket)), *core.tls),
                                             std::move(from))
            ->begin();
    } else {
        std::make_shared<Session<beast::tcp_stream>>(core, beast::tcp_stream(std::move(socket)),
                                                     std::move(from))
            ->begin();
    }
}

} // namespace dimesc::net
