#include "platform/rpc_server/rpc_server.h"

#include "platform/codec/codec.h"

namespace dimesc::net {

namespace {

constexpr std::string_view RpcPrefix = "/rpc/";

std::string tooLarge(std::size_t limit) {
    return encodeError({}, rpc_code::InvalidRequest,
                       "Requisição maior que o limite de " + std::to_string(limit) + " bytes.");
}

// What the log says of one call: who and what, never the arguments.
std::string logNote(const CallContext& call) {
    std::string methods;
    for (const std::string& method : call.methods) {
        methods += (methods.empty() ? "" : ",") + method;
    }
    return (call.user.empty() ? "-" : "user=" + call.user) + " " + (methods.empty() ? "-" : methods) + " " +
           (call.outcome.empty() ? "-" : call.outcome);
}

} // namespace

RpcServer::RpcServer() = default;

RpcServer::~RpcServer() {
    stop();
}

void RpcServer::addMethod(const std::string& object, const std::string& method, int argCount, Method fn) {
    addMethod(
        object, method, argCount,
        [fn = std::move(fn)](std::vector<data::Variant>& args, const CallContext&) { return fn(args); });
}

void RpcServer::addMethod(const std::string& object, const std::string& method, int argCount,
                          ContextMethod fn) {
    objects_[object][method] = Entry{argCount, std::move(fn)};
}

void RpcServer::setAuthenticator(Authenticator authenticator) {
    authenticator_ = std::move(authenticator);
}

void RpcServer::setArgumentRoom(ArgumentRoom room) {
    argumentRoom_ = std::move(room);
}

void RpcServer::setMaxBodyBytes(std::size_t bytes) {
    limits_.maxBodyBytes = bytes;
}

void RpcServer::setHttpLimits(const HttpLimits& limits) {
    limits_ = limits;
}

void RpcServer::setTls(HttpTls tls) {
    tls_ = std::move(tls);
}

void RpcServer::setLog(HttpServer::Log log) {
    log_ = std::move(log);
}

HttpReply RpcServer::serveHttp(HttpRequest& request) const {
    CallContext call;
    call.peer = request.peer;
    HttpReply reply;
    std::optional<std::string> user = std::string();
    if (authenticator_) {
        user = authenticator_(request.authorization, call.peer);
    }
    if (!user) {
        reply.status = 401;
        reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"dimesc\"");
        call.outcome = "unauthorized";
    } else if (request.method != "POST" || !request.target.starts_with(RpcPrefix)) {
        call.user = *user;
        reply.status = request.target.starts_with(RpcPrefix) ? 405 : 404;
        if (reply.status == 405) {
            reply.headers.emplace_back("Allow", "POST");
        }
        call.outcome = request.method;
    } else {
        call.user = *user;
        const std::string object = request.target.substr(RpcPrefix.size());
        reply.body = handle(object, request.body, call);
        if (reply.body.size() == 0) {
            reply.status = 204;
        }
    }
    reply.logNote = logNote(call);
    return reply;
}

int RpcServer::listen(const std::string& host, int port) {
    if (http_) {
        throw std::logic_error("RpcServer: listen called twice");
    }
    HttpServer::Handlers handlers;
    handlers.serve = [this](HttpRequest& request) { return serveHttp(request); };
    handlers.tooLarge = [](std::size_t limit) {
        HttpReply reply;
        reply.body = WireText(tooLarge(limit));
        return reply;
    };
    auto http = std::make_unique<HttpServer>(std::move(handlers), limits_, tls_, log_);
    const int bound = http->listen(host, port);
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
        http_->stop();
    }
}

} // namespace dimesc::net
