#pragma once
// TNetConnection: the module's connection to the application server. Calls are late-bound by method
// name on the server object named by ServerName, over JSON-RPC 2.0 on HTTP/1.1 keep-alive.

#include "platform/codec/codec.h"
#include "platform/data/variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dimesc::net {

// A failed call: the server's error reply (its code and message), or a failure to reach the server or
// to read its reply. what() is the text a user reads.
class ERemoteError : public std::runtime_error {
  public:
    // Codes of failures found on this side, apart from the codes a server answers with (rpc_code, from
    // -32000 on), so that a caller can tell "not connected" from a server's refusal.
    static constexpr int NotConnected = -32091;
    static constexpr int ConnectFailed = -32092;
    static constexpr int TransportFailure = -32093;
    static constexpr int BadReply = -32094;
    static constexpr int Unauthorized = -32095; // the server refused the credentials (HTTP 401)

    ERemoteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// Whether large replies travel compressed: Auto asks for it when the server is not on this machine.
enum class Compression { Auto, Zstd, None };

// How every connection of the process reaches its server; the host sets it once at start, before any
// screen opens.
struct TransportOptions {
    bool tls = false;
    std::string caFile;      // empty: the system's store
    int timeoutSeconds = 60; // a call fails after this long without a byte
    int connectTimeoutSeconds = 5;
    std::string user;                      // empty: no credentials sent
    std::function<std::string()> password; // asked once, when first needed; the result is kept
    Compression compression = Compression::Auto;
    std::string settingsFile; // where the address was set, named when the server cannot be reached
};
TransportOptions& transportOptions(); // process-wide
// Drops the password kept for transportOptions().user: the next call asks for it again. A password the
// server refuses is dropped the same way.
void forgetPassword();

class TNetConnection;

// The application-server object of a connection: the target of late-bound calls.
class TAppServer {
  public:
    explicit TAppServer(TNetConnection& connection) : connection_(connection) {}
    // Calls `method` with `args`; afterwards each by-reference argument holds what the server left in
    // it. Raises ERemoteError.
    data::Variant call(const std::string& method, std::vector<Arg>& args);
    data::Variant call(const std::string& method, std::vector<Arg>&& args) { return call(method, args); }
    data::Variant call(const std::string& method) { return call(method, std::vector<Arg>{}); }

  private:
    TNetConnection& connection_;
};

class TNetConnection {
  public:
    using BeforeConnectEvent = std::function<void(TNetConnection& sender)>;

    explicit TNetConnection(std::string name = {});
    TNetConnection(const TNetConnection&) = delete;
    TNetConnection& operator=(const TNetConnection&) = delete;
    ~TNetConnection();

    const std::string& Name() const { return name_; }
    const std::string& ServerName() const { return serverName_; }
    void setServerName(std::string serverName) { serverName_ = std::move(serverName); }
    const std::string& Host() const { return host_; }
    void setHost(std::string host) { host_ = std::move(host); }
    int Port() const { return port_; }
    void setPort(int port) { port_ = port; }
    bool ThrowException() const { return throwException_; }
    void setThrowException(bool value) { throwException_ = value; }
    // Runs first in every connect, so it may set host and port.
    BeforeConnectEvent BeforeConnect;
    // Seconds a call may wait without a byte of its reply; 0: transportOptions().timeoutSeconds. A
    // declaration build in progress is not silence: its bytes arrive.
    int ReadTimeoutSeconds = 0;

    // Connects: BeforeConnect, then a real TCP connection to Host:Port (TLS when transportOptions() says
    // so, the server's certificate checked). On failure raises ERemoteError (ConnectFailed) naming the
    // address and the cause when ThrowException is true; otherwise raises nothing and stays closed, and
    // the next call's error carries that cause.
    void Open();
    void Close();
    void setConnected(bool connected);
    bool Connected() const;

    TAppServer& AppServer() { return appServer_; }

  private:
    friend class TAppServer;
    data::Variant invoke(const std::string& method, std::vector<Arg>& args);
    // Posts one request and gives its decoded reply; raises ERemoteError.
    Response exchange(const std::string& method, const std::string& request);

    struct Link; // the HTTP connection of an open connection
    std::string name_;
    std::string serverName_;
    std::string host_ = "127.0.0.1";
    int port_ = 8211;
    bool throwException_ = true;
    std::unique_ptr<Link> link_;
    std::string connectFailure_; // why the last Open failed, for the calls that follow it
    std::int64_t nextId_ = 1;
    TAppServer appServer_{*this};
};

// What a person can do when the server at host:port cannot be reached, as a sentence or two that follow
// the failure: the address comes from the host's settings, and only when it names this machine is
// starting a reference server the likely fix.
std::string unreachableAdvice(const std::string& host, int port);

} // namespace dimesc::net
