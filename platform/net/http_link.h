#pragma once
// One HTTP/1.1 keep-alive connection to a server, plain or TLS, driven from the calling thread. Every
// wait (connect, handshake, each write, each read of the reply) has a deadline of its own, so a slow
// reply whose bytes keep arriving never times out, and a silent server always does.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dimesc::net {

// Why an exchange failed; the caller words it for the user.
class ELinkFailure : public std::runtime_error {
  public:
    enum class Kind {
        NameNotFound,   // the host name does not resolve
        Refused,        // nothing listens on the port
        ConnectTimeout, // no answer to the connect, or no end to its TLS handshake, within its time
        Unreachable,    // no route to the host
        ConnectOther,   // any other failure to connect (detail says which)
        CaFile,         // the certificates to trust cannot be read (detail says why)
        TlsRefused,     // the handshake failed, the certificate aside
        Certificate,    // the server's certificate did not check out (verifyResult says why)
        Timeout,        // no byte of the reply within the read timeout
        Closed,         // the peer closed the connection before the reply's end
        Write,          // the request could not be sent
        BadHttp,        // what came back is not HTTP
    };

    ELinkFailure(Kind kind, const std::string& detail, long verifyResult = 0)
        : std::runtime_error(detail), kind_(kind), verifyResult_(verifyResult) {}
    Kind kind() const { return kind_; }
    long verifyResult() const { return verifyResult_; }
    // A failure to (re)connect, before any request went out.
    bool connecting() const { return kind_ <= Kind::Certificate; }

  private:
    Kind kind_;
    long verifyResult_;
};

// Receives a reply's body while it arrives.
class ReplySink {
  public:
    struct Head {
        int status = 0;
        std::optional<std::size_t> length; // none: chunked, or up to the close
        std::string contentEncoding;       // empty: none
        std::string wwwAuthenticate;
    };
    virtual ~ReplySink() = default;
    virtual void begin(const Head& head) = 0;
    virtual void append(const char* data, std::size_t size) = 0;
};

struct LinkSettings {
    std::string host;
    int port = 0;
    bool tls = false;
    std::string caFile;            // empty: the system's store
    int connectTimeoutSeconds = 5; // the connect, then the TLS handshake, each
    int timeoutSeconds = 60;       // the longest wait for a byte, after the connect
};

class HttpLink {
  public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    explicit HttpLink(LinkSettings settings);
    ~HttpLink();
    HttpLink(const HttpLink&) = delete;
    HttpLink& operator=(const HttpLink&) = delete;

    // Sends one request and hands the reply to `sink`. Connects first when no connection is open, or
    // when the server closed the one kept from the call before. Raises ELinkFailure; whatever the sink
    // raises passes through, and the connection is then dropped.
    void exchange(const std::string& method, const std::string& target, const Headers& headers,
                  const std::string& body, ReplySink& sink);
    // Whether the server reached is on this machine (known once connected).
    bool peerIsLoopback() const;
    void close();
    const LinkSettings& settings() const { return settings_; }

  private:
    struct Impl;
    LinkSettings settings_;
    std::unique_ptr<Impl> impl_;
};

} // namespace dimesc::net
