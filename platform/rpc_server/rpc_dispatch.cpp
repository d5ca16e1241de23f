/*
 * Turns one request body into one reply body for a named object. handle() tells a single request
 * from a batch and passes each request to handleOne(), which reads the frame, finds the registered
 * entry, checks the argument count, asks for room, decodes the arguments and calls the handler.
 * Failures caught on the way become JSON-RPC error replies, and an empty WireText means there is
 * nothing to send. The CallContext travels along and gathers methods and outcome for the log.
 */
#include "platform/rpc_server/rpc_dispatch.h"

#include "platform/codec/codec.h"

namespace dimesc::net {

namespace {

constexpr std::string_view DiscoverMethod = "rpc.discover";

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

// The log tells the first failure of a body; "ok" when every call of it succeeded.
void noteSuccess(CallContext& call) {
    if (call.outcome.empty()) {
        call.outcome = "ok";
    }
}

// Replaces "ok" but not an earlier error: in a batch that ends as success, error A, error B, the
// outcome goes from "ok" to "error A" and stays there.
void noteFailure(CallContext& call, int code) {
    if (call.outcome.empty() || call.outcome == "ok") {
        call.outcome = "error " + std::to_string(code);
    }
}

WireText wireFault(const EWireError& e, const RequestId& id, CallContext& call) {
    const int code = faultCode(e.fault());
    noteFailure(call, code);
    return encodeError(id, code, e.what());
}

} // namespace

void RpcDispatcher::addMethod(const std::string& object, const std::string& method, int argCount, Method fn) {
    // The wrapper drops the context, so handleOne() has one handler type to call. Its two
    // parameters fit only the ContextMethod overload, so this does not call itself.
    addMethod(
        object, method, argCount,
        [fn = std::move(fn)](std::vector<data::Variant>& args, const CallContext&) { return fn(args); });
}

void RpcDispatcher::addMethod(const std::string& object, const std::string& method, int argCount,
                              ContextMethod fn) {
    // Registering the same object and method again replaces the earlier entry.
    objects_[object][method] = Entry{argCount, std::move(fn)};
}

void RpcDispatcher::setDescription(const std::string& object, std::string document) {
    descriptions_[object] = data::Variant(data::EncodedValue{std::move(document)});
}

WireText RpcDispatcher::handle(const std::string& object, std::string_view body) const {
    CallContext call;
    return handle(object, body, call);
}

WireText RpcDispatcher::handle(const std::string& object, std::string_view body, CallContext& call) const {
    if (!isBatch(body)) {
        std::optional<WireText> reply = handleOne(object, body, call);
        return reply ? std::move(*reply) : WireText();
    }
    std::vector<std::string_view> requests;
    try {
        requests = splitBatch(body, MaxBatchRequests);
    } catch (const EWireError& e) {
        return wireFault(e, {}, call);
    }
    // An empty array gets a single error object, as JSON-RPC asks, not an empty array of replies.
    if (requests.empty()) {
        noteFailure(call, rpc_code::InvalidRequest);
        return encodeError({}, rpc_code::InvalidRequest, "Lote vazio: envie ao menos uma requisição.");
    }
    // Requests run one after another in body order, and a notification adds no reply: three
    // requests with one notification among them give two replies.
    std::vector<WireText> replies;
    for (const std::string_view request : requests) {
        if (std::optional<WireText> reply = handleOne(object, request, call)) {
            replies.push_back(std::move(*reply));
        }
    }
    return replies.empty() ? WireText() : encodeBatch(replies);
}

std::optional<WireText> RpcDispatcher::handleOne(const std::string& object, std::string_view body,
                                                 CallContext& call) const {
    // Declared outside the try, because the catch block answers with the id the frame holds when
    // decoding fails.
    RequestFrame frame;
    try {
        decodeRequestFrame(body, frame);
    } catch (const EWireError& e) {
        // A body that is not JSON has no id worth trusting. A request that cannot be read is answered
        // even without an id: nobody could tell it was meant as a notification.
        return wireFault(e, e.fault() == EWireError::Fault::Syntax ? RequestId() : frame.id, call);
    }
    call.methods.push_back(frame.method);
    // Notes the failure for a notification too, so the log shows it although the sender gets no
    // reply.
    const auto failed = [&](int code, const std::string& message) -> std::optional<WireText> {
        noteFailure(call, code);
        if (frame.notification) {
            return std::nullopt;
        }
        return WireText(encodeError(frame.id, code, message));
    };

    if (frame.method == DiscoverMethod) {
        // An object with no description falls through to the method table, where "rpc.discover" is
        // looked up like any other name.
        const auto description = descriptions_.find(object);
        if (description != descriptions_.end()) {
            if (frame.paramCount != 0) {
                return failed(rpc_code::InvalidParams, "Método '" + frame.method +
                                                           "' espera 0 argumentos; recebeu " +
                                                           std::to_string(frame.paramCount) + ".");
            }
            noteSuccess(call);
            if (frame.notification) {
                return std::nullopt;
            }
            return encodeDocumentResult(frame.id, description->second);
        }
    }
    const auto target = objects_.find(object);
    if (target == objects_.end()) {
        return failed(rpc_code::MethodNotFound,
                      "Objeto '" + object + "' desconhecido no servidor de aplicação.");
    }
    const auto method = target->second.find(frame.method);
    if (method == target->second.end()) {
        return failed(rpc_code::MethodNotFound,
                      "Método '" + frame.method + "' desconhecido no objeto '" + object + "'.");
    }
    // A negative argCount is ruled out before the cast: as a size_t, -1 would be a huge number and
    // refuse calls that may take any count.
    const Entry& entry = method->second;
    // Checked before any argument is built: a body of far more arguments costs no memory.
    if (entry.argCount >= 0 && static_cast<std::size_t>(entry.argCount) != frame.paramCount) {
        return failed(rpc_code::InvalidParams, "Método '" + frame.method + "' espera " +
                                                   std::to_string(entry.argCount) + " argumentos; recebeu " +
                                                   std::to_string(frame.paramCount) + ".");
    }
    // Declared before the arguments, so that it is given back only once they are gone.
    std::shared_ptr<void> room;
    if (argumentRoom_) {
        try {
            room = argumentRoom_(frame.params.size());
        } catch (const RpcError& e) {
            return failed(e.code, e.what());
        }
    }
    std::vector<Arg> params;
    try {
        params = decodeParams(frame);
    } catch (const EWireError& e) {
        return failed(faultCode(e.fault()), e.what());
    }
    // Only the values move out. params stays for its byRef flags, which are read after the call by
    // the same index.
    std::vector<data::Variant> args;
    args.reserve(params.size());
    for (Arg& arg : params) {
        args.push_back(std::move(arg.value));
    }
    try {
        const data::Variant result = entry.fn(args, call);
        // Comes before the encoding: if encodeResultText() throws, the catch blocks below turn
        // this "ok" into the error.
        noteSuccess(call);
        if (frame.notification) {
            return std::nullopt;
        }
        std::vector<data::Variant> byref;
        // With three arguments, the first and third wrapped, byref gets two values, in argument
        // order and as the handler left them.
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (params[i].byRef) {
                byref.push_back(std::move(args[i]));
            }
        }
        return encodeResultText(frame.id, result, byref);
    } catch (const RpcError& e) {
        // RpcError is itself a std::exception, so it must be caught first or its own code would be
        // lost to ApplicationFailure.
        return failed(e.code, e.what());
    } catch (const std::exception& e) {
        return failed(rpc_code::ApplicationFailure, e.what());
    } catch (...) {
        return failed(rpc_code::ApplicationFailure, "Falha desconhecida no servidor de aplicação.");
    }
}

} // namespace dimesc::net
