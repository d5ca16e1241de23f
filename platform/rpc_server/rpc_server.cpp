/*
 * Ties HTTP to the dispatcher. The setters gather routes, credential checks and limits; listen()
 * builds the HttpServer from them, with handlers that call back into this object, and start() and
 * stop() pass through to it. A request reaches serveHttp() with its credentials already judged:
 * open GET routes are answered first, and an accepted request goes on to serveCall(), which checks
 * path and method and hands the body to the dispatcher. Outside the open routes, one CallContext
 * per request carries peer, user, methods and outcome to the log note and the observer.
 */
#include "platform/rpc_server/rpc_server.h"

#include "platform/codec/codec.h"
#include "platform/text/utf8.h"

namespace dimesc::net {

namespace {

constexpr std::string_view RpcPrefix = "/rpc/";

std::string tooLarge(std::size_t limit) {
    return encodeError({}, rpc_code::InvalidRequest,
                       "Requisição maior que o limite de " + std::to_string(limit) + " bytes.");
}

// What the log says of one call: who and what, never the arguments.
std::string logNote(const CallContext& call) {
    // A dash fills each empty field: user u1 calling methods a and b gives "user=u1 a,b ok", while
    // a refused request gives "- - unauthorized".
    std::string methods;
    for (const std::string& method : call.methods) {
        methods += (methods.empty() ? "" : ",") + method;
    }
    return (call.user.empty() ? "-" : "user=" + call.user) + " " + (methods.empty() ? "-" : methods) + " " +
           (call.outcome.empty() ? "-" : call.outcome);
}

std::string_view pathOf(std::string_view target) {
    // Without a '?' find() gives npos and substr() keeps the whole target; "/health?x=1" gives
    // "/health".
    return target.substr(0, target.find('?'));
}

} // namespace

RpcServer::RpcServer() = default;

RpcServer::~RpcServer() {
    // The handlers given to http_ hold this, so serving is stopped while the other members still
    // exist.
    stop();
}

void RpcServer::addMethod(const std::string& object, const std::string& method, int argCount, Method fn) {
    dispatcher_.addMethod(object, method, argCount, std::move(fn));
}

void RpcServer::addMethod(const std::string& object, const std::string& method, int argCount,
                          ContextMethod fn) {
    dispatcher_.addMethod(object, method, argCount, std::move(fn));
}

void RpcServer::setDescription(const std::string& object, std::string document) {
    dispatcher_.setDescription(object, std::move(document));
}

void RpcServer::setAuthenticator(Authenticator authenticator) {
    authenticator_ = std::move(authenticator);
}

void RpcServer::setArgumentRoom(ArgumentRoom room) {
    dispatcher_.setArgumentRoom(std::move(room));
}

void RpcServer::setAuthenticator(Check verify) {
    // known stays empty, so listen() installs no admit handler and the checks go to verify.
    authenticator_ = Authenticator{{}, std::move(verify)};
}

void RpcServer::addOpenRoute(const std::string& path, OpenRoute route) {
    openRoutes_[path] = std::move(route);
}

void RpcServer::setMaxBodyBytes(std::size_t bytes) {
    limits_.maxBodyBytes = bytes;
}

void RpcServer::setHttpLimits(const HttpLimits& limits) {
    // Replaces the whole set, maxBodyBytes included, so a setMaxBodyBytes() call must come after
    // this one to have effect.
    limits_ = limits;
}

void RpcServer::setTls(HttpTls tls) {
    tls_ = std::move(tls);
}

void RpcServer::setProxies(HttpProxies proxies) {
    proxies_ = std::move(proxies);
}

void RpcServer::setLog(HttpServer::Log log) {
    log_ = std::move(log);
}

void RpcServer::setObserver(Observer observer) {
    observer_ = std::move(observer);
}

std::size_t RpcServer::openConnections() const {
    return http_ ? http_->openConnections() : 0;
}

bool RpcServer::isOpen(const HttpRequest& request) const {
    return request.method == "GET" && openRoutes_.contains(pathOf(request.target));
}

HttpReply RpcServer::serveHttp(HttpRequest& request, const AuthResult& auth) const {
    if (isOpen(request)) {
        // The lookup needs no test against end(), because isOpen() has just found the path.
        // Returning here skips the log note and the observer.
        return openRoutes_.find(pathOf(request.target))->second(request);
    }
    // auth is decided before entry, so the time told to the observer covers routing and the call,
    // not the credential check.
    const auto started = std::chrono::steady_clock::now();
    CallContext call;
    call.peer = request.peer;
    HttpReply reply;
    switch (auth.outcome) {
    case AuthResult::Outcome::Refused:
        reply.status = 401;
        reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"dimesc\"");
        call.outcome = "unauthorized";
        break;
    case AuthResult::Outcome::Unavailable:
        // The server could not tell: the client is to try again (the session says when), and nothing
        // counts against it.
        reply.status = 503;
        reply.body =
            WireText(encodeError({}, rpc_code::ApplicationFailure, "Servidor indisponível: " + auth.reason));
        call.outcome = "unavailable";
        break;
    case AuthResult::Outcome::Accepted:
        call.user = auth.user;
        reply = serveCall(request, call);
        break;
    }
    reply.logNote = logNote(call);
    if (observer_) {
        observer_(call, std::chrono::steady_clock::now() - started);
    }
    return reply;
}

// Routing of an accepted request: a call to an object, or a reason it is none.
HttpReply RpcServer::serveCall(HttpRequest& request, CallContext& call) const {
    HttpReply reply;
    // The object name taken from the path is quoted in the dispatcher's error messages, so a
    // target that is not valid UTF-8 ends here as a 404.
    const bool rpcPath = request.target.starts_with(RpcPrefix) && text::isValidUtf8(request.target);
    if (!rpcPath || request.method != "POST") {
        // The client's method token is no outcome: its words would each become a metrics label.
        reply.status = rpcPath ? 405 : 404;
        if (rpcPath) {
            reply.headers.emplace_back("Allow", "POST");
        }
        call.outcome = rpcPath ? "http 405" : "http 404";
        return reply;
    }
    const std::string object = request.target.substr(RpcPrefix.size());
    reply.body = dispatcher_.handle(object, request.body, call);
    // Size 0 comes from a notification, or from a batch of nothing else, and is sent as 204 No
    // Content. JSON-RPC errors have a body and keep the reply's default status.
    if (reply.body.size() == 0) {
        reply.status = 204;
    }
    return reply;
}

int RpcServer::listen(const std::string& host, int port) {
    if (http_) {
        throw std::logic_error("RpcServer: listen called twice");
    }
    HttpServer::Handlers handlers;
    handlers.isOpen = [this](const HttpRequest& request) { return isOpen(request); };
    // An absent check leaves its handler unset, because a lambda around an empty std::function
    // would throw std::bad_function_call when called.
    if (authenticator_.known) {
        handlers.admit = [this](const HttpRequest& request) {
            return authenticator_.known(request.authorization, request.peer);
        };
    }
    if (authenticator_.verify) {
        handlers.verify = [this](const HttpRequest& request) {
            return authenticator_.verify(request.authorization, request.peer);
        };
    }
    handlers.serve = [this](HttpRequest& request, const AuthResult& auth) {
        return serveHttp(request, auth);
    };
    handlers.tooLarge = [](std::size_t limit) {
        HttpReply reply;
        reply.body = WireText(tooLarge(limit));
        return reply;
    };
    auto http = std::make_unique<HttpServer>(std::move(handlers), limits_, tls_, log_);
    http->setProxies(proxies_);
    const int bound = http->listen(host, port);
    // Stored only once listening has succeeded: if it throws, http_ stays empty and listen() may
    // be called again.
    http_ = std::move(http);
    return bound;
}

void RpcServer::start() {
    if (http_) {
        http_->start();
    }
}

void RpcServer::stop() {
    if (http_) {
        // http_ is kept after the stop, so a later listen() still throws.
        http_->stop();
    }
}

} // namespace dimesc::net
