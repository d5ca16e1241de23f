#include "platform/rpc_server/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

namespace dimesc::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A reply body written straight from the pieces of a WireText: a page of many megabytes is sent
// without being copied into one buffer.
struct WireTextBody {
    using value_type = WireText;
    static std::uint64_t size(const value_type& body) { return body.size(); }

    class writer {
      public:
        using const_buffers_type = asio::const_buffer;
        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
        void init(beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            const auto& pieces = body_.pieces();
            while (next_ < pieces.size() && pieces[next_].empty()) {
                ++next_;
            }
            if (next_ == pieces.size()) {
                return boost::none;
            }
            const std::string_view piece = pieces[next_++];
            return std::make_pair(const_buffers_type(piece.data(), piece.size()), next_ < pieces.size());
        }

      private:
        const value_type& body_;
        std::size_t next_ = 0;
    };
};

using Response = http::response<WireTextBody>;

std::string addressOf(const tcp::endpoint& endpoint) {
    const asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return address.to_v6().to_v4().to_string();
    }
    return address.to_string();
}

std::string describe(const tcp::endpoint& endpoint) {
    const std::string address = addressOf(endpoint);
    return (endpoint.address().is_v6() && address.find(':') != std::string::npos ? "[" + address + "]"
                                                                                 : address) +
           ":" + std::to_string(endpoint.port());
}

std::string millis(std::chrono::milliseconds span) {
    return std::to_string(span.count()) + " ms";
}

// Addresses that gave wrong credentials again and again: their next requests wait a while. The wait is
// a timer of the connection's own, so nobody else waits with them.
class FailureThrottle {
  public:
    explicit FailureThrottle(int threshold) : threshold_(threshold) {}

    void noteFailure(const std::string& address) {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (failures_.size() > MaxAddresses) {
            forgetOld(now);
        }
        auto& times = failures_[address];
        times.push_back(now);
        dropOld(times, now);
    }

    void noteSuccess(const std::string& address) {
        std::lock_guard lock(mutex_);
        failures_.erase(address);
    }

    std::chrono::milliseconds delayFor(const std::string& address) {
        std::lock_guard lock(mutex_);
        const auto found = failures_.find(address);
        if (found == failures_.end()) {
            return {};
        }
        dropOld(found->second, Clock::now());
        const auto over = static_cast<int>(found->second.size()) - threshold_ + 1;
        if (threshold_ <= 0 || over <= 0) {
            return {};
        }
        return std::min<std::chrono::milliseconds>(std::chrono::seconds(over), MaxDelay);
    }

  private:
    static constexpr std::size_t MaxAddresses = 10000;
    static constexpr std::chrono::seconds Window{60};
    static constexpr std::chrono::milliseconds MaxDelay{std::chrono::seconds(5)};

    static void dropOld(std::deque<Clock::time_point>& times, Clock::time_point now) {
        while (!times.empty() && now - times.front() > Window) {
            times.pop_front();
        }
    }
    void forgetOld(Clock::time_point now) {
        for (auto it = failures_.begin(); it != failures_.end();) {
            dropOld(it->second, now);
            it = it->second.empty() ? failures_.erase(it) : std::next(it);
        }
    }

    const int threshold_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
};

// The memory of large request bodies being read or served, shared by every connection. A share is
// given back when its guard goes, on every way out of a request.
class BodyAllowance {
  public:
    explicit BodyAllowance(std::size_t limit) : limit_(limit) {}

    class Share {
      public:
        Share() = default;
        Share(BodyAllowance* owner, std::size_t bytes) : owner_(owner), bytes_(bytes) {}
        Share(Share&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
        Share& operator=(Share&& other) noexcept {
            std::swap(owner_, other.owner_);
            std::swap(bytes_, other.bytes_);
            return *this;
        }
        ~Share() {
            if (owner_ != nullptr) {
                owner_->giveBack(bytes_);
            }
        }

      private:
        BodyAllowance* owner_ = nullptr;
        std::size_t bytes_ = 0;
    };

    std::optional<Share> tryTake(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        if (used_ + bytes > limit_) {
            return std::nullopt;
        }
        used_ += bytes;
        return Share(this, bytes);
    }

  private:
    void giveBack(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }

    const std::size_t limit_;
    std::mutex mutex_;
    std::size_t used_ = 0;
};

} // namespace

struct SessionBase {
    virtual ~SessionBase() = default;
    virtual void stopIfIdle() = 0; // on stop: a connection with no call in flight closes now
    virtual void forceClose() = 0; // after the stop grace: every connection closes
};

struct HttpServer::Impl {
    // Declared before the IO context: sessions destroyed with its pending handlers still reach these.
    Handlers handlers;
    HttpLimits limits;
    HttpTls tls;
    Log log;
    FailureThrottle throttle;
    BodyAllowance bodies;
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
    std::atomic<bool> acceptPaused{false};
    std::atomic<bool> stopping{false};
    bool started = false;
    bool stopped = false;
    std::optional<asio::ssl::context> sslContext;

    asio::thread_pool workers;
    asio::io_context io;
    tcp::acceptor acceptor{asio::make_strand(io)};
    asio::steady_timer acceptRetry{acceptor.get_executor()};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> ioThreads;

    Impl(Handlers h, HttpLimits l, HttpTls t, Log lg)
        : handlers(std::move(h)), limits(l), tls(std::move(t)), log(std::move(lg)),
          throttle(l.failuresBeforeSlowdown), bodies(std::max(l.maxBodyBytesInFlight, l.maxBodyBytes)),
          workers(static_cast<std::size_t>(std::max(1, l.workerThreads))) {}

    void write(const std::string& line) const {
        if (log) {
            log(line);
        }
    }

    std::size_t sessionCount() {
        std::lock_guard lock(mutex);
        return sessions.size();
    }

    void added(SessionBase* session, std::weak_ptr<SessionBase> self) {
        std::lock_guard lock(mutex);
        sessions.emplace(session, std::move(self));
    }

    void removed(SessionBase* session) {
        {
            std::lock_guard lock(mutex);
            sessions.erase(session);
            changed.notify_all();
        }
        if (!stopping && acceptPaused.exchange(false)) {
            asio::post(acceptor.get_executor(), [this] { accept(); });
        }
    }

    void accept();
    void accepted(tcp::socket socket);
    void each(void (SessionBase::*action)());
};

namespace {

template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
  public:
    Session(HttpServer::Impl& server, Stream stream, std::string peer, std::string address)
        : server_(server), stream_(std::move(stream)), peer_(std::move(peer)), address_(std::move(address)),
          delay_(stream_.get_executor()) {}
    ~Session() override { server_.removed(this); }

    void begin() {
        server_.added(this, this->shared_from_this());
        if (server_.stopping) {
            close();
            return;
        }
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            waitForRequest();
        } else {
            lowest().expires_after(server_.limits.requestDeadline);
            stream_.async_handshake(
                asio::ssl::stream_base::server,
                [self = this->shared_from_this()](beast::error_code ec) { self->handshook(ec); });
        }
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

  private:
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    void handshook(beast::error_code ec) {
        if (ec) {
            server_.write(peer_ + " TLS handshake failed: " + ec.message());
            close();
            return;
        }
        waitForRequest();
    }

    // Between requests: the connection may stay idle for a short while only.
    void waitForRequest() {
        if (server_.stopping) {
            closeGracefully();
            return;
        }
        if (buffer_.size() > 0) {
            readRequest(); // the next request came with the last one
            return;
        }
        lowest().expires_after(server_.limits.idleTimeout);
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
        lowest().expires_after(server_.limits.requestDeadline);
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.maxHeaderBytes));
        parser_->body_limit(server_.limits.maxBodyBytes);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) {
                                        self->read(ec);
                                    } else {
                                        self->readBody();
                                    }
                                });
    }

    // A large body is read only once the memory for it is free; meanwhile its bytes wait in the kernel.
    void readBody() {
        const std::size_t bytes = parser_->chunked()
                                      ? server_.limits.maxBodyBytes
                                      : static_cast<std::size_t>(parser_->content_length().value_or(0));
        if (bytes > server_.limits.smallBodyBytes) {
            std::optional<BodyAllowance::Share> share =
                server_.bodies.tryTake(std::min(bytes, server_.limits.maxBodyBytes));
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
        if (Clock::now() - started_ > server_.limits.requestDeadline) {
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
            server_.write(peer_ + " request body over the limit of " +
                          std::to_string(server_.limits.maxBodyBytes) + " bytes; refused");
            keepAlive_ = false;
            respond(server_.handlers.tooLarge(server_.limits.maxBodyBytes));
            return;
        }
        if (ec == beast::error::timeout) {
            server_.write(peer_ + " request not whole within " + millis(server_.limits.requestDeadline) +
                          "; connection closed");
            close();
            return;
        }
        if (ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted) {
            close();
            return;
        }
        if (ec) {
            server_.write(peer_ + " bad HTTP request (" + ec.message() + "); connection closed");
            keepAlive_ = false;
            HttpReply reply;
            reply.status = 400;
            respond(std::move(reply));
            return;
        }
        http::request<http::string_body> message = parser_->release();
        parser_.reset();
        keepAlive_ = message.keep_alive();
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.authorization = std::string(message[http::field::authorization]);
        request.peer = peer_;
        request.body = std::move(message.body());
        busy_ = true;
        lowest().expires_never(); // the call may take its time; the client waits for it
        const auto delay = server_.throttle.delayFor(address_);
        if (delay.count() == 0) {
            dispatch(std::move(request));
            return;
        }
        delay_.expires_after(delay);
        delay_.async_wait([self = this->shared_from_this(),
                           request = std::move(request)](beast::error_code waitError) mutable {
            if (!waitError) {
                self->dispatch(std::move(request));
            }
        });
    }

    void dispatch(HttpRequest request) {
        asio::post(server_.workers, [self = this->shared_from_this(), request = std::move(request),
                                     body = std::move(body_)]() mutable {
            HttpReply reply = self->serve(request);
            request.body = std::string();
            body = BodyAllowance::Share();
            asio::post(self->stream_.get_executor(),
                       [self, reply = std::move(reply)]() mutable { self->respond(std::move(reply)); });
        });
    }

    HttpReply serve(HttpRequest& request) {
        try {
            HttpReply reply = server_.handlers.serve(request);
            if (reply.status == 401) {
                server_.throttle.noteFailure(address_);
            } else {
                server_.throttle.noteSuccess(address_);
            }
            return reply;
        } catch (const std::exception& e) {
            server_.write(peer_ + " request failed: " + e.what());
        } catch (...) {
            server_.write(peer_ + " request failed");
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
        if (reply.body.size() > 0) {
            response_->set(http::field::content_type, "application/json");
        }
        response_->body() = std::move(reply.body);
        response_->keep_alive(keepAlive_ && !server_.stopping);
        response_->prepare_payload();
        note_ = std::move(reply.logNote);
        lowest().expires_after(server_.limits.writeDeadline);
        http::async_write(
            stream_, *response_,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
    }

    void written(beast::error_code ec) {
        const bool keep = response_->keep_alive();
        const unsigned status = response_->result_int();
        response_.reset();
        busy_ = false;
        if (!note_.empty() || status != 200) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
            server_.write(peer_ + " " + (note_.empty() ? "-" : note_) + " HTTP " + std::to_string(status) +
                          " " + millis(spent) + (ec ? " (reply not delivered: " + ec.message() + ")" : ""));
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
        } else {
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->close(); });
        }
    }

    void drain() {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) {
                                        self->close();
                                    } else {
                                        self->drain();
                                    }
                                });
    }

    void close() {
        delay_.cancel();
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    HttpServer::Impl& server_;
    Stream stream_;
    std::string peer_;
    std::string address_;
    asio::steady_timer delay_;
    beast::flat_buffer buffer_;
    static constexpr std::chrono::milliseconds BodyRoomRetry{10};

    std::optional<http::request_parser<http::string_body>> parser_;
    BodyAllowance::Share body_; // the memory of the body being read, counted until its call is served
    std::optional<Response> response_;
    std::string note_;
    Clock::time_point started_ = Clock::now();
    bool keepAlive_ = true;
    bool busy_ = false;
};

} // namespace

void HttpServer::Impl::accept() {
    if (stopping || !acceptor.is_open()) {
        return;
    }
    if (sessionCount() >= limits.maxConnections) {
        // New connections wait in the listen queue until one closes.
        acceptPaused = true;
        if (sessionCount() < limits.maxConnections && acceptPaused.exchange(false)) {
            accept();
        }
        return;
    }
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (ec) {
            // Out of descriptors, most likely: try again shortly instead of spinning.
            write("accept failed: " + ec.message());
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](beast::error_code waitError) {
                if (!waitError) {
                    accept();
                }
            });
            return;
        }
        accepted(std::move(socket));
        accept();
    });
}

void HttpServer::Impl::accepted(tcp::socket socket) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) {
        return; // gone already
    }
    const std::string peer = describe(remote);
    const std::string address = addressOf(remote);
    if (sslContext) {
        std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
            *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *sslContext),
            peer, address)
            ->begin();
    } else {
        std::make_shared<Session<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), peer,
                                                     address)
            ->begin();
    }
}

void HttpServer::Impl::each(void (SessionBase::*action)()) {
    std::vector<std::shared_ptr<SessionBase>> alive;
    {
        std::lock_guard lock(mutex);
        for (const auto& [raw, weak] : sessions) {
            if (auto session = weak.lock()) {
                alive.push_back(std::move(session));
            }
        }
    }
    for (const auto& session : alive) {
        ((*session).*action)();
    }
}

HttpServer::HttpServer(Handlers handlers, HttpLimits limits, HttpTls tls, Log log)
    : impl_(std::make_unique<Impl>(std::move(handlers), limits, std::move(tls), std::move(log))) {}

HttpServer::~HttpServer() {
    stop();
}

int HttpServer::listen(const std::string& host, int port) {
    Impl& impl = *impl_;
    const std::string where = host + ":" + std::to_string(port);
    if (impl.tls.enabled()) {
        try {
            impl.sslContext.emplace(asio::ssl::context::tls_server);
            impl.sslContext->set_options(asio::ssl::context::default_workarounds |
                                         asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                                         asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
            impl.sslContext->use_certificate_chain_file(impl.tls.certFile);
            impl.sslContext->use_private_key_file(impl.tls.keyFile, asio::ssl::context::pem);
        } catch (const boost::system::system_error& e) {
            impl.sslContext.reset();
            throw std::runtime_error("TLS certificate '" + impl.tls.certFile + "' or key '" +
                                     impl.tls.keyFile + "' cannot be used: " + e.code().message());
        }
    }
    beast::error_code ec;
    tcp::resolver resolver(impl.io);
    const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec || found.empty()) {
        throw std::runtime_error("cannot listen on " + where + ": " + (ec ? ec.message() : "no address"));
    }
    const tcp::endpoint endpoint = found.begin()->endpoint();
    const auto fail = [&](const char* step) {
        impl.acceptor.close(ec);
        throw std::runtime_error(std::string("cannot listen on ") + where + ": " + step + ": " +
                                 ec.message());
    };
    if (impl.acceptor.open(endpoint.protocol(), ec)) {
        fail("open");
    }
    // SO_REUSEADDR only: a restarted server may take its port at once, and a second one on a busy
    // address fails instead of sharing the traffic.
    impl.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (impl.acceptor.bind(endpoint, ec)) {
        if (ec == asio::error::address_in_use) {
            impl.acceptor.close(ec);
            throw std::runtime_error("cannot listen on " + where + ": address already in use");
        }
        fail("bind");
    }
    if (impl.acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
        fail("listen");
    }
    return impl.acceptor.local_endpoint().port();
}

void HttpServer::start() {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.mutex);
    if (impl.started || impl.stopped || !impl.acceptor.is_open()) {
        return;
    }
    impl.started = true;
    impl.work.emplace(impl.io.get_executor());
    asio::post(impl.acceptor.get_executor(), [&impl] { impl.accept(); });
    for (int i = 0; i < std::max(1, impl.limits.ioThreads); ++i) {
        impl.ioThreads.emplace_back([&impl] { impl.io.run(); });
    }
}

void HttpServer::stop() {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopped) {
            return;
        }
        impl.stopped = true;
    }
    impl.stopping = true;
    asio::post(impl.acceptor.get_executor(), [&impl] {
        beast::error_code ignored;
        impl.acceptRetry.cancel();
        impl.acceptor.close(ignored);
    });
    if (impl.ioThreads.empty()) {
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        impl.workers.join();
        return;
    }
    impl.each(&SessionBase::stopIfIdle);
    const auto allClosed = [&impl] { return impl.sessions.empty(); };
    {
        std::unique_lock lock(impl.mutex);
        impl.changed.wait_for(lock, impl.limits.stopGrace, allClosed);
    }
    impl.each(&SessionBase::forceClose);
    impl.workers.join(); // a handler still running ends on its own; its reply finds the socket closed
    {
        std::unique_lock lock(impl.mutex);
        impl.changed.wait_for(lock, std::chrono::seconds(2), allClosed);
    }
    impl.work.reset();
    impl.io.stop();
    for (auto& thread : impl.ioThreads) {
        thread.join();
    }
}

} // namespace dimesc::net
