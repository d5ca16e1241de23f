#pragma once
// HttpServer: the HTTP/1.1 side of the application server, on Asio. A few IO threads carry every
// connection; each request's work runs on a fixed pool of worker threads, so a call that takes seconds
// never holds up the reading and writing of the others. A request must arrive whole within a deadline
// (not a timeout per byte), an idle keep-alive connection is closed soon, and the number of connections
// is bounded: past it new ones wait in the kernel's queue. A slow or idle client costs one connection
// slot and nothing more. Password checks run on threads of their own, so a worker never waits for one.

#include "platform/codec/codec.h"
#include "platform/rpc_server/auth_result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dimesc::net {

struct HttpLimits {
    std::size_t maxBodyBytes = std::size_t{64} << 20; // checked while the body is read, chunked or not
    std::size_t maxHeaderBytes = std::size_t{64} << 10;
    // Bodies larger than smallBodyBytes, of every connection together; past it a body waits (within the
    // request's deadline) for others to be served before it is read. A chunked body counts as the
    // largest allowed, its size being unknown. Kept at least maxBodyBytes, so any body may be read.
    std::size_t maxBodyBytesInFlight = std::size_t{128} << 20;
    std::size_t smallBodyBytes = std::size_t{64} << 10;
    std::chrono::milliseconds requestDeadline{std::chrono::seconds(30)}; // first byte to last of a request
    std::chrono::milliseconds idleTimeout{
        std::chrono::seconds(5)}; // a keep-alive connection between requests
    std::chrono::milliseconds writeDeadline{std::chrono::seconds(300)}; // one whole reply
    std::chrono::milliseconds stopGrace{std::chrono::seconds(10)};      // calls in flight when stopping
    // From its acceptance, a connection has this long to finish its TLS handshake and send a whole
    // request head.
    std::chrono::milliseconds firstHeadDeadline{std::chrono::seconds(10)};
    std::size_t maxConnections = 1024;
    std::size_t maxWaitingPerAddress = 64; // connections of one address without a whole request head yet
    // Descriptors kept free of connections, for the server's own database and spill files.
    std::size_t reservedDescriptors = 256;
    int ioThreads = 2;
    int workerThreads = 16;
    int checkThreads = 2; // password checks at once
    // Past this many failed logins of one user name or one address, its password checks wait their turn.
    int failuresBeforeSlowdown = 5;
};

// Both files set: HTTPS only.
struct HttpTls {
    std::string certFile; // PEM, the server's certificate (its chain may follow)
    std::string keyFile;  // PEM, its private key
    bool enabled() const { return !certFile.empty(); }
};

// Reverse proxies whose word on the client is taken: the last X-Forwarded-For address of their
// requests, and with proxyProtocol the PROXY header (v1 or v2) each of their connections must start
// with. Every other peer's header is ignored.
struct HttpProxies {
    std::vector<std::string> trusted; // addresses, "10.0.0.5" or "::1"
    bool proxyProtocol = false;
};

struct HttpRequest {
    std::string method; // "POST"
    std::string target; // "/rpc/Fis06200.rdmDimeSC"
    std::string authorization;
    std::string peer;   // the client, "ADDR:PORT", for logs
    std::string client; // the client's address alone: what the throttle counts
    std::string body;
};

struct HttpReply {
    int status = 200;
    WireText body; // sent as application/json when not empty; written from its pieces, never copied
    std::vector<std::pair<std::string, std::string>> headers;
    std::string logNote; // what the request log line says of the call; never argument values
};

class HttpServer {
  public:
    struct Handlers {
        // A request served without credentials, kept out of the request log and of the throttle.
        std::function<bool(const HttpRequest&)> isOpen;
        // The credentials' outcome from what is known at once; nothing when a password must be verified.
        // Runs on a worker thread; none = every request goes to verify.
        std::function<std::optional<AuthResult>(const HttpRequest&)> admit;
        // Verifies a password; runs on the check threads. None = every request is accepted without a user.
        std::function<AuthResult(const HttpRequest&)> verify;
        // The reply, given the credentials' outcome (an open request comes accepted without a user).
        // Runs on a worker thread.
        std::function<HttpReply(HttpRequest&, const AuthResult&)> serve;
        std::function<HttpReply(std::size_t limit)> tooLarge; // a body over the limit
    };
    using Log = std::function<void(const std::string& line)>; // one line, without its line break

    HttpServer(Handlers handlers, HttpLimits limits, HttpTls tls, Log log);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer(); // stops

    void setProxies(HttpProxies proxies); // before start()
    // Binds with SO_REUSEADDR only: an address in use is an error ("address already in use").
    // Port 0 = any free one. Returns the port.
    int listen(const std::string& host, int port);
    void start();
    // Stops accepting, closes idle connections, lets the calls in flight be answered in full (for up to
    // stopGrace), then closes the rest.
    void stop();

    struct Impl; // the acceptor and the threads; defined with them

  private:
    std::unique_ptr<Impl> impl_;
};

// The connections a server takes at most when the process may open `openFiles` descriptors: the
// limits' bound, lowered to leave the reserve free.
std::size_t connectionBound(const HttpLimits& limits, std::size_t openFiles);

// "2024-05-31T17:04:05 " in local time: the start of every log line.
std::string logTimestamp();

} // namespace dimesc::net
