#pragma once
// RpcServer: the HTTP endpoint of the wire protocol. It checks a request's credentials, routes
// `POST /rpc/<object>` to the dispatcher and the open GET routes to theirs, and answers the rest.

#include "platform/codec/codec.h"
#include "platform/data/variant.h"
#include "platform/rpc_server/auth_result.h"
#include "platform/rpc_server/call_context.h"
#include "platform/rpc_server/http_server.h"
#include "platform/rpc_server/rpc_dispatch.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dimesc::net {

class RpcServer {
  public:
    using Method = RpcDispatcher::Method;
    using ContextMethod = RpcDispatcher::ContextMethod;
    // Given the raw Authorization header (empty when absent) and the client "ADDR:PORT".
    using Check = std::function<AuthResult(std::string_view authorization, const std::string& peer)>;
    struct Authenticator {
        // From what is known at once (no users, a pair verified lately, a header that cannot be right);
        // nothing when the password must be verified. Runs on a worker: it must not verify one itself.
        std::function<std::optional<AuthResult>(std::string_view authorization, const std::string& peer)>
            known;
        // Verifies the password: on the server's check threads, a few at once.
        Check verify;
    };
    // A GET route served without credentials, neither in the request log nor counted by the throttle.
    using OpenRoute = std::function<HttpReply(const HttpRequest& request)>;

    RpcServer();
    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;
    ~RpcServer(); // stops

    // Register before start(); see RpcDispatcher.
    void addMethod(const std::string& object, const std::string& method, int argCount, Method fn);
    void addMethod(const std::string& object, const std::string& method, int argCount, ContextMethod fn);
    void setDescription(const std::string& object, std::string document);
    using ArgumentRoom = RpcDispatcher::ArgumentRoom;
    void setArgumentRoom(ArgumentRoom room); // see RpcDispatcher; before start()
    // Without one, every request passes with an empty user. Set before start().
    void setAuthenticator(Authenticator authenticator);
    void setAuthenticator(Check verify); // every check on the check threads
    // `GET PATH` (any query string aside) answered by `route`. Before start().
    void addOpenRoute(const std::string& path, OpenRoute route);

    // Binds (port 0 = any free), returns the port. An address in use is an error naming it.
    int listen(const std::string& host, int port);
    void start(); // serves in background threads (many clients at once)
    void stop();  // stops accepting, closes idle clients, answers the calls in progress in full
    void setMaxBodyBytes(std::size_t bytes); // default 64 MiB, chunked or not; bigger → JSON-RPC error
    // Deadlines, connection bound and threads of the HTTP side; set before listen().
    void setHttpLimits(const HttpLimits& limits);
    const HttpLimits& httpLimits() const { return limits_; }
    void setTls(HttpTls tls);             // before listen(): HTTPS only
    void setProxies(HttpProxies proxies); // before listen()
    // Where the request log goes (one line per request and per failure); none by default.
    void setLog(HttpServer::Log log);
    // Told of every request that is not an open route, once its reply is made: the server's metrics.
    using Observer = std::function<void(const CallContext& call, std::chrono::steady_clock::duration took)>;
    void setObserver(Observer observer); // before start()
    std::size_t openConnections() const;

    static constexpr std::size_t MaxBatchRequests = RpcDispatcher::MaxBatchRequests;

    // The reply body for one request body to one object, as the endpoint sends it.
    WireText handle(const std::string& object, std::string_view body, CallContext& call) const {
        return dispatcher_.handle(object, body, call);
    }
    WireText handle(const std::string& object, std::string_view body) const {
        return dispatcher_.handle(object, body);
    }

  private:
    bool isOpen(const HttpRequest& request) const;
    HttpReply serveHttp(HttpRequest& request, const AuthResult& auth) const;
    HttpReply serveCall(HttpRequest& request, CallContext& call) const;

    RpcDispatcher dispatcher_;
    std::map<std::string, OpenRoute, std::less<>> openRoutes_;
    Authenticator authenticator_;
    HttpLimits limits_;
    HttpTls tls_;
    HttpProxies proxies_;
    HttpServer::Log log_;
    Observer observer_;
    std::unique_ptr<HttpServer> http_;
};

} // namespace dimesc::net
