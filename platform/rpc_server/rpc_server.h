#pragma once
// RpcServer: the server side of the wire protocol. Objects and their methods are registered by name;
// a request to /rpc/<object> calls the method named in its body.

#include "platform/codec/codec.h"
#include "platform/data/variant.h"
#include "platform/rpc_server/call_context.h"
#include "platform/rpc_server/http_server.h"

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

class RpcServer {
  public:
    using Method = std::function<data::Variant(std::vector<data::Variant>& args)>;
    using ContextMethod =
        std::function<data::Variant(std::vector<data::Variant>& args, const CallContext& call)>;
    // Given the raw Authorization header (empty when absent), the user name, or nullopt for HTTP 401.
    using Authenticator =
        std::function<std::optional<std::string>(std::string_view authorization, const std::string& peer)>;

    RpcServer();
    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;
    ~RpcServer(); // stops

    // Registers one method of one object; argCount -1 = any. byRef args arrive unwrapped in args;
    // the handler may overwrite them, and every arg that came wrapped in $byref goes back in "byref".
    // Register before start().
    void addMethod(const std::string& object, const std::string& method, int argCount, Method fn);
    void addMethod(const std::string& object, const std::string& method, int argCount, ContextMethod fn);
    // Without one, every request passes with an empty user. Set before start().
    void setAuthenticator(Authenticator authenticator);
    // Called with the bytes of a request's arguments before they are decoded; what it returns is held
    // until the call is answered. It raises RpcError to refuse the call (no room for the decoded values).
    // Set before start().
    using ArgumentRoom = std::function<std::shared_ptr<void>(std::size_t argumentBytes)>;
    void setArgumentRoom(ArgumentRoom room);
    // Binds (port 0 = any free), returns the port. An address in use is an error naming it.
    int listen(const std::string& host, int port);
    void start(); // serves in background threads (many clients at once)
    void stop();  // stops accepting, closes idle clients, answers the calls in progress in full
    void setMaxBodyBytes(std::size_t bytes); // default 64 MiB, chunked or not; bigger → JSON-RPC error
    // Deadlines, connection bound and threads of the HTTP side; set before listen().
    void setHttpLimits(const HttpLimits& limits);
    const HttpLimits& httpLimits() const { return limits_; }
    void setTls(HttpTls tls); // before listen(): HTTPS only
    // Where the request log goes (one line per request and per failure); none by default.
    void setLog(HttpServer::Log log);

    // The document `rpc.discover` answers for an object (an OpenRPC description, as JSON text). Set
    // before start().
    void setDescription(const std::string& object, std::string document);

    // Requests in one batch, at most; a bigger batch is refused whole.
    static constexpr std::size_t MaxBatchRequests = 100;

    // The reply body for one request body to one object: what the HTTP handler sends back. A batch is
    // answered with the array of its replies; a notification with nothing. A reply of size 0 means no
    // reply body (HTTP 204).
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
    HttpReply serveHttp(HttpRequest& request) const;

    std::map<std::string, std::map<std::string, Entry>> objects_;
    std::map<std::string, data::Variant> descriptions_; // encoded documents, by object
    Authenticator authenticator_;
    ArgumentRoom argumentRoom_;
    HttpLimits limits_;
    HttpTls tls_;
    HttpServer::Log log_;
    std::unique_ptr<HttpServer> http_;
};

} // namespace dimesc::net
