#pragma once
// RpcDispatcher: the method table of the server's objects and the dispatch of one request body to it:
// single requests, batches and notifications. No HTTP and no credentials here.

#include "platform/codec/codec.h"
#include "platform/data/variant.h"
#include "platform/rpc_server/call_context.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dimesc::net {

// Thrown by a method handler to answer with a chosen JSON-RPC error code.
struct RpcError : std::runtime_error {
    int code;
    RpcError(int errorCode, const std::string& message) : std::runtime_error(message), code(errorCode) {}
};

class RpcDispatcher {
  public:
    using Method = std::function<data::Variant(std::vector<data::Variant>& args)>;
    using ContextMethod =
        std::function<data::Variant(std::vector<data::Variant>& args, const CallContext& call)>;

    // Registers one method of one object; argCount -1 = any. byRef args arrive unwrapped in args;
    // the handler may overwrite them, and every arg that came wrapped in $byref goes back in "byref".
    void addMethod(const std::string& object, const std::string& method, int argCount, Method fn);
    void addMethod(const std::string& object, const std::string& method, int argCount, ContextMethod fn);
    // The document `rpc.discover` answers for an object (an OpenRPC description, as JSON text).
    void setDescription(const std::string& object, std::string document);
    // Called with the bytes of a request's arguments before they are decoded; what it returns is held
    // until the call is answered. It raises RpcError to refuse the call (no room for the decoded values).
    using ArgumentRoom = std::function<std::shared_ptr<void>(std::size_t argumentBytes)>;
    void setArgumentRoom(ArgumentRoom room) { argumentRoom_ = std::move(room); }

    // Requests in one batch, at most; a bigger batch is refused whole.
    static constexpr std::size_t MaxBatchRequests = 100;

    // The reply body for one request body to one object. A batch is answered with the array of its
    // replies; a notification with nothing (a reply of size 0: no reply body).
    WireText handle(const std::string& object, std::string_view body, CallContext& call) const;
    WireText handle(const std::string& object, std::string_view body) const;

  private:
    struct Entry {
        int argCount;
        ContextMethod fn;
    };
    // One request of a body; nothing for a notification.
    std::optional<WireText> handleOne(const std::string& object, std::string_view body,
                                      CallContext& call) const;

    std::map<std::string, std::map<std::string, Entry>> objects_;
    std::map<std::string, data::Variant> descriptions_; // encoded documents, by object
    ArgumentRoom argumentRoom_;
};

} // namespace dimesc::net
