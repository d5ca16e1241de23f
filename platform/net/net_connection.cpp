#include "platform/net/net_connection.h"

#include "platform/net/reply_stream.h"
#include "platform/text/system_error_text.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

namespace dimesc::net {

namespace {

using Clock = std::chrono::steady_clock;

// Replies from this size on are decoded while they arrive.
constexpr std::uint64_t StreamedReplyBytes = 256 * 1024;

bool isLoopback(const std::string& host) {
    if (host == "localhost") {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace

std::string unreachableAdvice(const std::string& host, int port) {
    std::string hint = " Confira Host e Port na seção [AppServer] do arquivo de configuração (dimesc.ini) "
                       "ou peça ao administrador do servidor que confirme o endereço e se o servidor está "
                       "no ar.";
    if (isLoopback(host)) {
        hint += " Para usar um servidor de referência nesta máquina, inicie-o com: dimesc-server --db "
                "dimesc.db --listen " +
                host + ":" + std::to_string(port) + " --output-dir PASTA";
    }
    return hint;
}

namespace {

// Why a TCP connection to host:port cannot be made, found by trying once more by hand: the HTTP library
// tells only that it failed.
std::string connectCause(const std::string& host, int port, int timeoutSeconds) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        return "nome não encontrado: " + host;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
    const int fd =
        socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        return text::systemErrorText(errno);
    }
    int error = 0;
    if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            if (poll(&wait, 1, timeoutSeconds * 1000) == 1) {
                socklen_t size = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            } else {
                error = ETIMEDOUT;
            }
        }
    }
    ::close(fd);
    switch (error) {
    case 0:
        return "a conexão foi aceita, mas a primeira troca falhou";
    case ECONNREFUSED:
        return "conexão recusada: nada escuta nessa porta";
    case ETIMEDOUT:
        return "tempo de conexão esgotado após " + std::to_string(timeoutSeconds) + " s";
    case EHOSTUNREACH:
    case ENETUNREACH:
        return "servidor inalcançável pela rede";
    default:
        return text::systemErrorText(error);
    }
}

// Why the server's certificate did not check out.
std::string certificateCause(long verifyResult, const std::string& host) {
    switch (verifyResult) {
    case X509_V_OK:
        return "o nome no certificado do servidor não confere com " + host;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "o certificado do servidor expirou";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "o certificado do servidor ainda não é válido";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "o certificado do servidor é de uma autoridade certificadora desconhecida (confira CaFile)";
    default:
        return std::string("certificado do servidor recusado: ") +
               X509_verify_cert_error_string(verifyResult);
    }
}

constexpr std::string_view CredentialsRefused = "Usuário ou senha inválidos.";

// The password of transportOptions().user, asked for when the first call needs it and kept for the
// calls after it; forgotten when the server refuses it, so that the next call asks again.
class KeptPassword {
  public:
    static KeptPassword& instance() {
        static KeptPassword kept;
        return kept;
    }

    // The Authorization header of a request, or nullopt when no user is set.
    std::optional<std::string> header() {
        const TransportOptions& options = transportOptions();
        if (options.user.empty()) {
            return std::nullopt;
        }
        return httplib::make_basic_authentication_header(options.user, passwordOf(options)).second;
    }

    void forget() {
        std::lock_guard lock(mutex_);
        password_.reset();
    }

  private:
    // The prompt runs unlocked: a dialog's event loop may make another call meanwhile.
    std::string passwordOf(const TransportOptions& options) {
        {
            std::lock_guard lock(mutex_);
            if (password_ && keptFor_ == options.user) {
                return *password_;
            }
        }
        if (!options.password) {
            throw ERemoteError(ERemoteError::Unauthorized,
                               "Não há como obter a senha do usuário '" + options.user + "'.");
        }
        std::string asked;
        try {
            asked = options.password();
        } catch (const std::exception& e) {
            throw ERemoteError(ERemoteError::Unauthorized, e.what());
        }
        std::lock_guard lock(mutex_);
        keptFor_ = options.user;
        password_ = asked;
        return asked;
    }

    std::mutex mutex_;
    std::string keptFor_;
    std::optional<std::string> password_;
};

} // namespace

TransportOptions& transportOptions() {
    static TransportOptions options;
    return options;
}

void forgetPassword() {
    KeptPassword::instance().forget();
}

// The HTTP client of an open connection: plain, or TLS with the server's certificate and name checked.
struct TNetConnection::Link {
    std::unique_ptr<httplib::ClientImpl> client;
    httplib::SSLClient* tls = nullptr;
    std::string host;
    int port;
    int timeoutSeconds;
    int connectTimeoutSeconds;
    std::optional<ReplyStream> replies; // from the first large reply on

    Link(std::string hostName, int portNumber, const TransportOptions& options, int readTimeoutSeconds)
        : host(std::move(hostName)), port(portNumber),
          timeoutSeconds(readTimeoutSeconds > 0 ? readTimeoutSeconds : options.timeoutSeconds),
          connectTimeoutSeconds(options.connectTimeoutSeconds) {
        if (options.tls) {
            auto secure = std::make_unique<httplib::SSLClient>(host, port);
            if (options.caFile.empty()) {
                SSL_CTX_set_default_verify_paths(secure->ssl_context());
            } else {
                secure->set_ca_cert_path(options.caFile);
            }
            secure->enable_server_certificate_verification(true);
            tls = secure.get();
            client = std::move(secure);
        } else {
            client = std::make_unique<httplib::ClientImpl>(host, port);
        }
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
        client->set_connection_timeout(connectTimeoutSeconds);
        client->set_read_timeout(timeoutSeconds);
        client->set_write_timeout(timeoutSeconds);
    }

    std::string where() const { return host + ":" + std::to_string(port); }

    // What a failed connect says: where, why, and what to do about it.
    std::string connectFailure(httplib::Error error, Clock::duration spent) const {
        std::string cause;
        std::string hint;
        switch (error) {
        case httplib::Error::Connection:
        case httplib::Error::ConnectionTimeout:
            cause = connectCause(host, port, connectTimeoutSeconds);
            hint = unreachableAdvice(host, port);
            break;
        case httplib::Error::SSLConnection:
            cause = tls != nullptr && tls->get_openssl_verify_result() != X509_V_OK
                        ? certificateCause(tls->get_openssl_verify_result(), host)
                        : "TLS recusado: o servidor não aceitou uma conexão segura (ele serve HTTPS?)";
            break;
        case httplib::Error::SSLServerVerification:
            cause = certificateCause(tls != nullptr ? tls->get_openssl_verify_result() : X509_V_OK, host);
            break;
        case httplib::Error::Read:
            cause = spent >= std::chrono::seconds(timeoutSeconds) - std::chrono::milliseconds(200)
                        ? "o servidor aceitou a conexão, mas não respondeu em " +
                              std::to_string(timeoutSeconds) + " s"
                        : "o servidor fechou a conexão sem responder" +
                              std::string(tls != nullptr ? "" : " (se ele serve HTTPS, configure Tls=1)");
            break;
        default:
            cause = httplib::to_string(error);
        }
        return "Não foi possível conectar ao servidor de aplicação " + where() + " (" + cause + ")." + hint;
    }

    // What a failed call says.
    std::string callFailure(const std::string& method, httplib::Error error, Clock::duration spent) const {
        std::string cause;
        switch (error) {
        case httplib::Error::Read:
            cause = spent >= std::chrono::seconds(timeoutSeconds) - std::chrono::milliseconds(200)
                        ? "nenhum byte da resposta em " + std::to_string(timeoutSeconds) + " s"
                        : "a conexão foi fechada antes do fim da resposta";
            break;
        case httplib::Error::Write:
            cause = "falha ao enviar a requisição";
            break;
        case httplib::Error::Connection:
        case httplib::Error::ConnectionTimeout:
            cause = "não foi possível reconectar: " + connectCause(host, port, connectTimeoutSeconds);
            break;
        case httplib::Error::Canceled:
            cause = "chamada cancelada";
            break;
        default:
            cause = httplib::to_string(error);
        }
        return "Falha na comunicação com o servidor de aplicação " + where() + " em " + method + " (" +
               cause + ").";
    }
};

data::Variant TAppServer::call(const std::string& method, std::vector<Arg>& args) {
    return connection_.invoke(method, args);
}

TNetConnection::TNetConnection(std::string name) : name_(std::move(name)) {}

TNetConnection::~TNetConnection() {
    Close();
}

void TNetConnection::Open() {
    if (Connected()) {
        return;
    }
    if (BeforeConnect) {
        BeforeConnect(*this);
    }
    auto link = std::make_unique<Link>(host_, port_, transportOptions(), ReadTimeoutSeconds);
    // Any HTTP answer proves the server is there; the connection stays open for the calls to come.
    const auto began = Clock::now();
    const auto probe = link->client->Get("/rpc/" + serverName_);
    if (!probe) {
        connectFailure_ = link->connectFailure(probe.error(), Clock::now() - began);
        if (throwException_) {
            throw ERemoteError(ERemoteError::ConnectFailed, connectFailure_);
        }
        return;
    }
    connectFailure_.clear();
    link_ = std::move(link);
}

void TNetConnection::Close() {
    connectFailure_.clear();
    if (link_) {
        link_->client->stop();
        link_.reset();
    }
}

void TNetConnection::setConnected(bool connected) {
    if (connected) {
        Open();
    } else {
        Close();
    }
}

bool TNetConnection::Connected() const {
    return link_ != nullptr;
}

data::Variant TNetConnection::invoke(const std::string& method, std::vector<Arg>& args) {
    if (!link_) {
        throw ERemoteError(ERemoteError::NotConnected,
                           "Conexão com o servidor de aplicação não está aberta." +
                               (connectFailure_.empty() ? "" : " " + connectFailure_));
    }
    const std::string where = link_->where();
    const std::int64_t id = nextId_++;
    httplib::Request request;
    request.method = "POST";
    request.path = "/rpc/" + serverName_;
    request.set_header("Content-Type", "application/json");
    if (const auto authorization = KeptPassword::instance().header()) {
        request.set_header("Authorization", *authorization);
    }
    request.body = encodeRequest({id, method, args});
    // A reply page is many megabytes: decoded on a thread of its own while it arrives. A small reply,
    // or one of unknown length, is received whole into one allocation and decoded then.
    std::string body;
    Link& link = *link_;
    bool streamed = false;
    request.content_receiver = [&body, &link, &streamed](const char* data, std::size_t length,
                                                         std::uint64_t offset, std::uint64_t total) {
        if (offset == 0 && total >= StreamedReplyBytes) {
            if (!link.replies) {
                link.replies.emplace();
            }
            link.replies->begin(total);
            streamed = true;
        }
        if (streamed) {
            return link.replies->append(data, length);
        }
        if (offset == 0 && total > 0) {
            body.reserve(total);
        }
        body.append(data, length);
        return true;
    };
    const auto began = Clock::now();
    const auto reply = link_->client->send(request);
    // A streamed reply is finished whatever came of the transfer, so that the next one can begin.
    std::optional<Response> decoded;
    std::exception_ptr decodeError;
    if (streamed) {
        try {
            decoded = link.replies->finish();
        } catch (...) {
            decodeError = std::current_exception();
        }
    }
    if (!reply) {
        throw ERemoteError(ERemoteError::TransportFailure,
                           link_->callFailure(method, reply.error(), Clock::now() - began));
    }
    if (reply->status == 401) {
        KeptPassword::instance().forget();
        throw ERemoteError(ERemoteError::Unauthorized, std::string(CredentialsRefused));
    }
    if (reply->status != 200) {
        throw ERemoteError(ERemoteError::TransportFailure,
                           "O servidor de aplicação " + where + " respondeu " + method +
                               " com o status HTTP " + std::to_string(reply->status) + ".");
    }
    Response response;
    try {
        if (decodeError) {
            std::rethrow_exception(decodeError);
        }
        response = decoded ? std::move(*decoded) : decodeResponse(body);
    } catch (const EWireError& e) {
        throw ERemoteError(ERemoteError::BadReply,
                           "Resposta inválida do servidor de aplicação em " + method + ": " + e.what());
    }
    // An error about a request whose id the server could not read comes back with a null id.
    const bool idUnread = response.isError && response.id.isNull();
    if (!idUnread && !(response.id == data::Variant(id))) {
        throw ERemoteError(ERemoteError::BadReply,
                           "Resposta do servidor de aplicação em " + method + " traz o id de outra chamada.");
    }
    if (response.isError) {
        throw ERemoteError(response.errorCode, response.errorMessage);
    }
    const auto expected = static_cast<std::size_t>(
        std::count_if(args.begin(), args.end(), [](const Arg& a) { return a.byRef; }));
    if (response.byref.size() != expected) {
        throw ERemoteError(ERemoteError::BadReply, "Resposta do servidor de aplicação em " + method +
                                                       " devolve " + std::to_string(response.byref.size()) +
                                                       " valores por referência; eram esperados " +
                                                       std::to_string(expected) + ".");
    }
    auto value = response.byref.begin();
    for (Arg& arg : args) {
        if (arg.byRef) {
            arg.value = std::move(*value++);
        }
    }
    return std::move(response.value);
}

} // namespace dimesc::net
