/*
 * Answers JSON-RPC calls that arrive as HTTP POSTs, by looking up functions registered under an
 * object name and a method name. A request passes from the HttpServer built in listen to
 * serveHttp, which settles credentials and route, and then to handle, which decodes the body, runs
 * the function and encodes a result or an error. A CallContext travels along that path, gathering
 * user, methods and outcome for the log note. Registration and settings come first, then listen,
 * then start.
 */
#include "platform/net/rpc_server.h"

#include "platform/net/codec.h"

namespace dimesc::net {

namespace {

constexpr std::string_view RpcPrefix = "/rpc/";

// Syntax, Shape and Value faults each get their own code; the return after the switch covers a
// value outside the enumerators.
int faultCode(EWireError::Fault fault) {
    switch (fault) {
    case EWireError::Fault::Syntax:
        return rpc_code::ParseError;
    case EWireError::Fault::Shape:
        return rpc_code::InvalidRequest;
    case EWireError::Fault::Value:
        return rpc_code::InvalidParams;
    }
    return rpc_code::InvalidRequest;
}

// The body was never decoded here, so the error carries an empty id.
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
    // Empty fields become "-", which keeps three columns: a call reads "user=ana Save ok", a
    // refused login "- - unauthorized".
    return (call.user.empty() ? "-" : "user=" + call.user) + " " + (methods.empty() ? "-" : methods) + " " +
           (call.outcome.empty() ? "-" : call.outcome);
}

} // namespace

RpcServer::RpcServer() = default;

RpcServer::~RpcServer() {
    // The handlers given to the HttpServer capture this, so serving is stopped before the members
    // go.
    stop();
}

void RpcServer::addMethod(const std::string& object, const std::string& method, int argCount, Method fn) {
    // Wraps a function that takes no context, so that objects_ holds a single kind of callable.
    addMethod(
        object, method, argCount,
        [fn = std::move(fn)](std::vector<data::Variant>& args, const CallContext&) { return fn(args); });
}

void RpcServer::addMethod(const std::string& object, const std::string& method, int argCount,
                          ContextMethod fn) {
    // Registering the same pair again replaces the earlier entry. handle reads objects_ without a
    // lock, so register before start.
    objects_[object][method] = Entry{argCount, std::move(fn)};
}

void RpcServer::setAuthenticator(Authenticator authenticator) {
    authenticator_ = std::move(authenticator);
}

void RpcServer::setMaxBodyBytes(std::size_t bytes) {
    limits_.maxBodyBytes = bytes;
}

void RpcServer::setHttpLimits(const HttpLimits& limits) {
    // Replaces the whole set, including a body limit given earlier through setMaxBodyBytes.
    limits_ = limits;
}

void RpcServer::setTls(HttpTls tls) {
    tls_ = std::move(tls);
}

void RpcServer::setLog(HttpServer::Log log) {
    log_ = std::move(log);
}

WireText RpcServer::handle(const std::string& object, std::string_view body) const {
    // The context is thrown away; the method sees an empty peer and user.
    CallContext call;
    return handle(object, body, call);
}

WireText RpcServer::handle(const std::string& object, std::string_view body, CallContext& call) const {
    const auto failed = [&call](int code) { call.outcome = "error " + std::to_string(code); };
    // Declared outside the try so that the catch can still echo the id decodeRequest had stored
    // before a Shape or Value fault.
    Request request;
    try {
        decodeRequest(body, request);
    } catch (const EWireError& e) {
        // A body that is not JSON has no id worth trusting.
        const RequestId id = e.fault() == EWireError::Fault::Syntax ? RequestId() : request.id;
        failed(faultCode(e.fault()));
        return encodeError(id, faultCode(e.fault()), e.what());
    }
    // Recorded before the lookup, so the log also names methods that turn out to be unknown.
    call.methods.push_back(request.method);
    const auto target = objects_.find(object);
    if (target == objects_.end()) {
        failed(rpc_code::MethodNotFound);
        return encodeError(request.id, rpc_code::MethodNotFound,
                           "Objeto '" + object + "' desconhecido no servidor de aplicação.");
    }
    const auto method = target->second.find(request.method);
    if (method == target->second.end()) {
        failed(rpc_code::MethodNotFound);
        return encodeError(request.id, rpc_code::MethodNotFound,
                           "Método '" + request.method + "' desconhecido no objeto '" + object + "'.");
    }
    const Entry& entry = method->second;
    // A negative argCount accepts any number of arguments; the sign is tested before the cast to
    // an unsigned type. With argCount 2, three params give InvalidParams.
    if (entry.argCount >= 0 && static_cast<std::size_t>(entry.argCount) != request.params.size()) {
        failed(rpc_code::InvalidParams);
        return encodeError(request.id, rpc_code::InvalidParams,
                           "Método '" + request.method + "' espera " + std::to_string(entry.argCount) +
                               " argumentos; recebeu " + std::to_string(request.params.size()) + ".");
    }
    std::vector<data::Variant> args;
    args.reserve(request.params.size());
    // Only the values move out; the byRef flags stay in params and are read again after the call.
    for (Arg& arg : request.params) {
        args.push_back(std::move(arg.value));
    }
    try {
        const data::Variant result = entry.fn(args, call);
        std::vector<data::Variant> byref;
        // Position i in args pairs with params[i], so a method may change values in place but must
        // not add arguments. For flags (false, true, true) byref holds args 1 and 2, in that
        // order.
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (request.params[i].byRef) {
                byref.push_back(std::move(args[i]));
            }
        }
        // If the encoding below throws, the catch blocks overwrite this with the error code.
        call.outcome = "ok";
        return encodeResultText(request.id, result, byref);
    } catch (const RpcError& e) {
        failed(e.code);
        return encodeError(request.id, e.code, e.what());
    } catch (const std::exception& e) {
        failed(rpc_code::ApplicationFailure);
        return encodeError(request.id, rpc_code::ApplicationFailure, e.what());
    } catch (...) {
        failed(rpc_code::ApplicationFailure);
        return encodeError(request.id, rpc_code::ApplicationFailure,
                           "Falha desconhecida no servidor de aplicação.");
    }
}

// One HTTP request: credentials first, then the call. Any answer to a request that is not a call (the
// client's probe when it connects) proves the server is there.
HttpReply RpcServer::serveHttp(HttpRequest& request) const {
    CallContext call;
    call.peer = request.peer;
    HttpReply reply;
    // An empty string means no named user, while nullopt means refused; without an authenticator
    // every request passes as the former.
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
        // GET /rpc/Orders gives 405 with an Allow header, GET /health gives 404.
        reply.status = request.target.starts_with(RpcPrefix) ? 405 : 404;
        if (reply.status == 405) {
            reply.headers.emplace_back("Allow", "POST");
        }
        call.outcome = request.method;
    } else {
        call.user = *user;
        // The rest of the target is the object name as it stands: "/rpc/Orders" gives "Orders".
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
    // http_ is set only after this succeeds, so a listen that throws can be tried again.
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
        // http_ is kept, so a listen after stop still throws.
        http_->stop();
    }
}

} // namespace dimesc::net
