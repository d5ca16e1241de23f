#include "platform/net/net_connection.h"

#include "platform/codec/zstd_stream.h"
#include "platform/net/http_link.h"
#include "platform/net/reply_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>

namespace dimesc::net {

namespace {

// Replies from this size on are decoded while they arrive.
constexpr std::size_t StreamedReplyBytes = 256 * 1024;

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
    const std::string& file = transportOptions().settingsFile;
    std::string hint = " Confira Host e Port na seção [AppServer] do arquivo de configuração (" +
                       (file.empty() ? std::string("dimesc.ini") : file) +
                       ") ou peça ao administrador do servidor que confirme o endereço e se o servidor está "
                       "no ar.";
    if (isLoopback(host)) {
        hint += " Para usar um servidor de referência nesta máquina, inicie-o com: dimesc-server --db "
                "dimesc.db --listen " +
                host + ":" + std::to_string(port) + " --output-dir PASTA";
    }
    return hint;
}

namespace {

std::string certificateCause(long verifyResult, const std::string& host);

// Why a connection could not be made or kept, in the user's words.
std::string linkCause(const ELinkFailure& failure, const LinkSettings& link) {
    using Kind = ELinkFailure::Kind;
    switch (failure.kind()) {
    case Kind::NameNotFound:
        return "nome não encontrado: " + link.host;
    case Kind::Refused:
        return "conexão recusada: nada escuta nessa porta";
    case Kind::ConnectTimeout:
        return "tempo de conexão esgotado após " + std::to_string(link.connectTimeoutSeconds) + " s";
    case Kind::Unreachable:
        return "servidor inalcançável pela rede";
    case Kind::Certificate:
        return certificateCause(failure.verifyResult(), link.host);
    case Kind::TlsRefused:
        return "TLS recusado: o servidor não aceitou uma conexão segura (ele serve HTTPS?)";
    default:
        return failure.what();
    }
}

// Why the server's certificate did not check out.
std::string certificateCause(long verifyResult, const std::string& host) {
    switch (verifyResult) {
    case X509_V_OK:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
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

std::string base64(const std::string& text) {
    std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    encoded.resize(static_cast<std::size_t>(written));
    return encoded;
}

constexpr std::string_view CredentialsRefused = "Usuário ou senha inválidos.";

// The password of transportOptions().user, asked for when the first call needs it and kept for the
// calls after it; forgotten when the server refuses it, so that the next call asks again.
class KeptPassword {
  public:
    // One instance for the process, so connections opened for the same user ask once between them.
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
        return "Basic " + base64(options.user + ":" + passwordOf(options));
    }

    // Leaves keptFor_ alone: without a password it is not enough for passwordOf() to skip the
    // prompt.
    void forget() {
        std::lock_guard lock(mutex_);
        password_.reset();
    }

  private:
    // The prompt runs unlocked: a dialog's event loop may make another call meanwhile.
    std::string passwordOf(const TransportOptions& options) {
        {
            // The inner block ends the lock before the prompt. Held across it, a call made from
            // the dialog's event loop would block on the same mutex.
            std::lock_guard lock(mutex_);
            // A password kept for another user does not count, so changing the user in the options
            // leads to a new prompt.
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
            // Whatever the prompt throws as a standard exception reaches the caller as a refused
            // login, with the prompt's own text.
            throw ERemoteError(ERemoteError::Unauthorized, e.what());
        }
        std::lock_guard lock(mutex_);
        // Both fields change under one lock, so no other call sees the new user with the old
        // password. When two prompts overlap, the answer that comes last is the one kept.
        keptFor_ = options.user;
        password_ = asked;
        return asked;
    }

    // Guards the two fields below.
    std::mutex mutex_;
    std::string keptFor_;
    std::optional<std::string> password_;
};

} // namespace

// Connection settings are read when a connection opens, the user at each call: a changed timeout
// waits for the next Open(), a changed user applies to the next call.
TransportOptions& transportOptions() {
    static TransportOptions options;
    return options;
}

void forgetPassword() {
    KeptPassword::instance().forget();
}

namespace {

// Where a reply's body goes. A reply page is many megabytes: decoded on a thread of its own while it
// arrives (decompressed first when it comes compressed). A small reply is received whole into one
// allocation and decoded then; the body of a refusal is not needed.
class ReplyBody : public ReplySink {
  public:
    ReplyBody(std::optional<ReplyStream>& replies, ZstdDecoder& decoder)
        : replies_(replies), decoder_(decoder) {}

    void begin(const Head& head) override {
        head_ = head;
        if (head.status != 200) {
            return;
        }
        compressed_ = head.contentEncoding == "zstd";
        if (!compressed_ && !head.contentEncoding.empty() && head.contentEncoding != "identity") {
            throw EWireError(EWireError::Fault::Shape,
                             "a resposta vem numa codificação desconhecida (" + head.contentEncoding + ")");
        }
        const std::size_t length = head.length.value_or(0);
        if (compressed_ || length >= StreamedReplyBytes) {
            if (!replies_) {
                replies_.emplace();
            }
            replies_->begin(compressed_ ? SIZE_MAX : length);
            streamed_ = true;
            decoder_.reset();
        } else {
            text_.reserve(length);
        }
    }

    void append(const char* data, std::size_t size) override {
        if (head_.status != 200) {
            return;
        }
        if (!streamed_) {
            text_.append(data, size);
        } else if (compressed_) {
            decoder_.write(data, size,
                           [this](const char* plain, std::size_t n) { replies_->append(plain, n); });
        } else {
            replies_->append(data, size);
        }
    }

    int status() const { return head_.status; }

    // The decoded reply. A streamed one is finished whatever came of the transfer, so that the next
    // one can begin: call it on every path once begun.
    Response finish(bool transferred) {
        if (!streamed_) {
            return decodeResponse(text_);
        }
        streamed_ = false;
        // A stream cut short says more than what the decoding made of the part that came.
        std::exception_ptr cut;
        try {
            if (transferred && compressed_) {
                decoder_.finish();
            }
        } catch (...) {
            cut = std::current_exception();
        }
        std::optional<Response> response;
        try {
            response = replies_->finish();
        } catch (...) {
            if (!cut) {
                throw;
            }
        }
        if (cut) {
            std::rethrow_exception(cut);
        }
        return std::move(*response);
    }

    bool streamed() const { return streamed_; }

  private:
    std::optional<ReplyStream>& replies_;
    ZstdDecoder& decoder_;
    Head head_;
    bool compressed_ = false;
    bool streamed_ = false;
    std::string text_;
};

std::string where(const LinkSettings& settings) {
    return settings.host + ":" + std::to_string(settings.port);
}

// What a failed connect says: where, why, and what to do about it.
std::string connectFailureText(const ELinkFailure& failure, const LinkSettings& settings) {
    using Kind = ELinkFailure::Kind;
    std::string cause;
    std::string hint;
    const int timeout = settings.timeoutSeconds;
    switch (failure.kind()) {
    case Kind::NameNotFound:
    case Kind::Refused:
    case Kind::ConnectTimeout:
    case Kind::Unreachable:
    case Kind::ConnectOther:
        cause = linkCause(failure, settings);
        hint = unreachableAdvice(settings.host, settings.port);
        break;
    case Kind::Timeout:
        cause = "o servidor aceitou a conexão, mas não respondeu em " + std::to_string(timeout) + " s";
        break;
    case Kind::Closed:
    case Kind::BadHttp:
        cause = "o servidor fechou a conexão sem responder" +
                std::string(settings.tls ? "" : " (se ele serve HTTPS, configure Tls=1)");
        break;
    default:
        cause = linkCause(failure, settings);
    }
    return "Não foi possível conectar ao servidor de aplicação " + where(settings) + " (" + cause + ")." +
           hint;
}

} // namespace

// The HTTP connection of an open TNetConnection, with what its replies reuse from one to the next.
struct TNetConnection::Link {
    HttpLink http;
    Compression compression;
    std::optional<ReplyStream> replies; // from the first large reply on
    ZstdDecoder decoder;

    Link(const LinkSettings& settings, Compression compressionWanted)
        : http(settings), compression(compressionWanted) {}

    const LinkSettings& settings() const { return http.settings(); }
    std::string where() const { return net::where(settings()); }

    // Large replies are worth compressing only where the link is slower than the work.
    bool offersCompression() const {
        return compression == Compression::Zstd ||
               (compression == Compression::Auto && !http.peerIsLoopback());
    }

    // What a failed call says.
    std::string callFailure(const std::string& method, const ELinkFailure& failure) const {
        using Kind = ELinkFailure::Kind;
        std::string cause;
        if (failure.connecting()) {
            cause = "não foi possível reconectar: " + linkCause(failure, settings());
        } else if (failure.kind() == Kind::Timeout) {
            cause = "nenhum byte da resposta em " + std::to_string(settings().timeoutSeconds) + " s";
        } else if (failure.kind() == Kind::Closed) {
            cause = "a conexão foi fechada antes do fim da resposta";
        } else if (failure.kind() == Kind::Write) {
            cause = "falha ao enviar a requisição";
        } else if (failure.kind() == Kind::BadHttp) {
            cause = std::string("a resposta do servidor não é HTTP válido (") + failure.what() + ")";
        } else {
            cause = failure.what();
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

namespace {

// A probe's reply: any HTTP answer will do.
class Discard : public ReplySink {
    void begin(const Head&) override {}
    void append(const char*, std::size_t) override {}
};

} // namespace

void TNetConnection::Open() {
    if (Connected()) {
        return;
    }
    if (BeforeConnect) {
        BeforeConnect(*this);
    }
    try {
        const TransportOptions& options = transportOptions();
        const LinkSettings settings{host_,
                                    port_,
                                    options.tls,
                                    options.caFile,
                                    options.connectTimeoutSeconds,
                                    ReadTimeoutSeconds > 0 ? ReadTimeoutSeconds : options.timeoutSeconds};
        std::unique_ptr<Link> link;
        // Any HTTP answer proves the server is there; the connection stays open for the calls to come.
        // The health route needs no credentials, so the probe is neither a failed login nor a log line.
        Discard ignored;
        try {
            link = std::make_unique<Link>(settings, options.compression);
            link->http.exchange("GET", "/health", {}, {}, ignored);
        } catch (const ELinkFailure& e) {
            throw ERemoteError(ERemoteError::ConnectFailed, connectFailureText(e, settings));
        }
        connectFailure_.clear();
        link_ = std::move(link);
    } catch (const ERemoteError& e) {
        connectFailure_ = e.what();
        if (throwException_) {
            throw;
        }
    }
}

void TNetConnection::Close() {
    connectFailure_.clear();
    link_.reset();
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

Response TNetConnection::exchange(const std::string& method, const std::string& request) {
    Link& link = *link_;
    HttpLink::Headers headers{{"Content-Type", "application/json"}};
    if (const auto authorization = KeptPassword::instance().header()) {
        headers.emplace_back("Authorization", *authorization);
    }
    if (link.offersCompression()) {
        headers.emplace_back("Accept-Encoding", "zstd");
    }
    ReplyBody body(link.replies, link.decoder);
    try {
        try {
            link.http.exchange("POST", "/rpc/" + serverName_, headers, request, body);
        } catch (...) {
            if (body.streamed()) {
                // What the decoding made of a transfer cut short does not matter: the cut does.
                try {
                    body.finish(false);
                } catch (...) {
                }
            }
            throw;
        }
        if (body.status() == 401) {
            KeptPassword::instance().forget();
            throw ERemoteError(ERemoteError::Unauthorized, std::string(CredentialsRefused));
        }
        if (body.status() != 200) {
            throw ERemoteError(ERemoteError::TransportFailure,
                               "O servidor de aplicação " + link.where() + " respondeu " + method +
                                   " com o status HTTP " + std::to_string(body.status()) + ".");
        }
        return body.finish(true);
    } catch (const ELinkFailure& e) {
        throw ERemoteError(ERemoteError::TransportFailure, link.callFailure(method, e));
    } catch (const EWireError& e) {
        throw ERemoteError(ERemoteError::BadReply,
                           "Resposta inválida do servidor de aplicação em " + method + ": " + e.what());
    }
}

data::Variant TNetConnection::invoke(const std::string& method, std::vector<Arg>& args) {
    if (!link_) {
        throw ERemoteError(ERemoteError::NotConnected,
                           "Conexão com o servidor de aplicação não está aberta." +
                               (connectFailure_.empty() ? "" : " " + connectFailure_));
    }
    const std::int64_t id = nextId_++;
    Response response = exchange(method, encodeRequest({id, method, args}));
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
