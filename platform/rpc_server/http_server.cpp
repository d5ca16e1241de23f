// The listener and the stop sequence: binding, accepting within the connection bound, and an orderly
// stop that lets the calls in flight be answered.

#include "platform/rpc_server/http_server.h"

#include "platform/rpc_server/address_text.h"
#include "platform/rpc_server/http_core.h"
#include "platform/rpc_server/http_session.h"
#include "platform/rpc_server/tls_context.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>

#include <sys/resource.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace dimesc::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Connections never take the descriptors the server needs for its own files.
HttpLimits withinDescriptors(HttpLimits limits) {
    rlimit open{};
    // The soft limit is the one that binds this process; when it cannot be read or is unlimited,
    // the configured maxConnections stands.
    if (getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur != RLIM_INFINITY) {
        limits.maxConnections = connectionBound(limits, static_cast<std::size_t>(open.rlim_cur));
    }
    return limits;
}

} // namespace

// A small limit keeps half for the server's own files, so the reserve never leaves no connection.
std::size_t connectionBound(const HttpLimits& limits, std::size_t openFiles) {
    // With 200 descriptors reserved, 1024 open files leave 824 for connections, while 300 are not
    // more than twice the reserve and leave 150. The outer max still gives one connection when the
    // division or maxConnections comes to 0.
    const std::size_t usable =
        openFiles > 2 * limits.reservedDescriptors ? openFiles - limits.reservedDescriptors : openFiles / 2;
    return std::max<std::size_t>(1, std::min(limits.maxConnections, usable));
}

// core is declared first so that it is destroyed last: the parked socket, the acceptor and the
// timer belong to its IO context. The acceptor's strand runs accept, its handlers and the closing
// posted by stop, which is why parked needs no lock; mutex guards started and stopped.
struct HttpServer::Impl {
    Impl(Handlers h, HttpLimits l, HttpTls t, Log lg)
        : core(std::move(h), withinDescriptors(l), std::move(lg)), tls(std::move(t)) {}

    void accept();
    void accepted(tcp::socket socket);
    void resumeAccepting();

    HttpCore core;
    HttpTls tls;
    std::mutex mutex;
    bool started = false;
    bool stopped = false;
    std::atomic<bool> acceptPaused{false};
    std::optional<tcp::socket> parked; // accepted when the room it was accepted for had gone
    tcp::acceptor acceptor{asio::make_strand(core.io)};
    asio::steady_timer acceptRetry{acceptor.get_executor()};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> ioThreads;
};

void HttpServer::Impl::accept() {
    if (core.stopping || !acceptor.is_open()) {
        return;
    }
    if (!core.sessions.hasRoom()) {
        // New connections wait in the listen queue until one closes.
        acceptPaused = true;
        // A session may leave after the first look at hasRoom but before acceptPaused is set, and
        // resumeAccepting then finds nothing to resume; the second look catches that. The exchange
        // lets just one of the two sides restart accepting, so that two accepts are not left
        // pending.
        if (core.sessions.hasRoom() && acceptPaused.exchange(false)) {
            accept();
        }
        return;
    }
    if (parked) {
        // Taken while there was room that others used since: it comes first now.
        accepted(std::move(*parked));
        parked.reset();
    }
    acceptor.async_accept(asio::make_strand(core.io), [this](beast::error_code ec, tcp::socket socket) {
        // stop may close the acceptor after a connection was taken but before this handler runs:
        // ec is then clear and only is_open tells. The socket closes as it goes out of scope.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (ec) {
            // Out of descriptors, most likely: try again shortly instead of spinning.
            core.write("accept failed: " + ec.message());
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](beast::error_code waitError) {
                if (!waitError) {
                    accept();
                }
            });
            return;
        }
        if (core.sessions.hasRoom()) {
            accepted(std::move(socket));
        } else {
            // Room was last checked before the wait for this connection, so the bound may be
            // reached by now. The socket is kept rather than closed, and the accept below either
            // hands it over or pauses, so no more than one is ever parked.
            parked.emplace(std::move(socket));
        }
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
    const std::string address = addressText(remote.address());
    startSession(core, std::move(socket),
                 PeerOf{peerText(address, remote.port()), address, core.trustedProxies.contains(address)});
}

void HttpServer::Impl::resumeAccepting() {
    // A session leaving while accepting is not paused posts nothing. The post brings accept onto
    // the acceptor's strand, whatever thread this runs on.
    if (!core.stopping && acceptPaused.exchange(false)) {
        asio::post(acceptor.get_executor(), [this] { accept(); });
    }
}

HttpServer::HttpServer(Handlers handlers, HttpLimits limits, HttpTls tls, Log log)
    : impl_(std::make_unique<Impl>(std::move(handlers), limits, std::move(tls), std::move(log))) {
    impl_->core.sessions.setOnLeave([impl = impl_.get()] { impl->resumeAccepting(); });
}

void HttpServer::setProxies(HttpProxies proxies) {
    HttpCore& core = impl_->core;
    core.trustedProxies.clear();
    for (const std::string& text : proxies.trusted) {
        beast::error_code ec;
        const asio::ip::address address = asio::ip::make_address(text, ec);
        if (ec) {
            throw std::runtime_error("trusted proxy '" + text + "' is not an IP address");
        }
        core.trustedProxies.insert(addressText(address));
    }
    core.proxyProtocol = proxies.proxyProtocol;
}

HttpServer::~HttpServer() {
    stop();
}

int HttpServer::listen(const std::string& host, int port) {
    Impl& impl = *impl_;
    const std::string where = host + ":" + std::to_string(port);
    if (impl.tls.enabled()) {
        impl.core.tls.emplace(makeTlsContext(impl.tls));
    }
    beast::error_code ec;
    tcp::resolver resolver(impl.core.io);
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
    // Asked of the socket, since port 0 lets the system choose one.
    return impl.acceptor.local_endpoint().port();
}

void HttpServer::start() {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.mutex);
    if (impl.started || impl.stopped || !impl.acceptor.is_open()) {
        return;
    }
    impl.started = true;
    // Keeps run from returning when no handler is pending, until stop lets it go.
    impl.work.emplace(impl.core.io.get_executor());
    asio::post(impl.acceptor.get_executor(), [&impl] { impl.accept(); });
    for (int i = 0; i < std::max(1, impl.core.limits.ioThreads); ++i) {
        impl.ioThreads.emplace_back([&impl] { impl.core.io.run(); });
    }
}

std::size_t HttpServer::openConnections() const {
    return impl_->core.sessions.size();
}

// Stops taking connections, gives calls in flight stopGrace to finish, then closes the sessions
// left and joins the pools and the IO threads. It must therefore not be called from one of those
// threads. A second call returns at once, even while the first is still waiting.
void HttpServer::stop() {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopped) {
            return;
        }
        impl.stopped = true;
    }
    HttpCore& core = impl.core;
    core.stopping = true;
    asio::post(impl.acceptor.get_executor(), [&impl] {
        beast::error_code ignored;
        impl.acceptRetry.cancel();
        impl.acceptor.close(ignored);
        impl.parked.reset();
    });
    // Without IO threads the closing posted above would not run, so the acceptor is closed here.
    // start fills ioThreads under the mutex and does nothing once stopped is set, so the vector no
    // longer changes at this point.
    if (impl.ioThreads.empty()) {
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        core.checks.join();
        core.workers.join();
        return;
    }
    core.sessions.each(&RegisteredSession::stopIfIdle);
    core.sessions.waitEmpty(core.limits.stopGrace);
    core.sessions.each(&RegisteredSession::forceClose);
    // A handler still running ends on its own; its reply finds the socket closed.
    core.checks.join();
    core.workers.join();
    core.sessions.waitEmpty(std::chrono::seconds(2));
    // The IO threads run until here because sessions need them to finish and close. io.stop then
    // makes run return even with handlers still pending; without it the joins could wait on them.
    impl.work.reset();
    core.io.stop();
    for (auto& thread : impl.ioThreads) {
        thread.join();
    }
}

} // namespace dimesc::net
