#include "platform/net/net_connection.h"

#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace dimesc::net {

namespace {

constexpr int ConnectTimeoutSeconds = 10;
constexpr int WriteTimeoutSeconds = 60;

std::string reason(httplib::Error error) {
    switch (error) {
    case httplib::Error::Connection:
        return "conexão recusada ou servidor inalcançável";
    case httplib::Error::ConnectionTimeout:
        return "tempo de conexão esgotado";
    case httplib::Error::Read:
        return "falha ao ler a resposta ou tempo de resposta esgotado";
    case httplib::Error::Write:
        return "falha ao enviar a requisição";
    case httplib::Error::Canceled:
        return "chamada cancelada";
    default:
        return httplib::to_string(error);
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

struct TNetConnection::Link {
    httplib::Client client;
    Link(const std::string& host, int port, int readTimeoutSeconds) : client(host, port) {
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        client.set_connection_timeout(ConnectTimeoutSeconds);
        client.set_read_timeout(readTimeoutSeconds);
        client.set_write_timeout(WriteTimeoutSeconds);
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
    auto link = std::make_unique<Link>(host_, port_, ReadTimeoutSeconds);
    // Any HTTP answer proves the server is there; the connection stays open for the calls to come.
    const auto probe = link->client.Get("/rpc/" + serverName_);
    if (!probe) {
        if (throwException_) {
            throw ERemoteError(ERemoteError::ConnectFailed,
                               "Não foi possível conectar ao servidor de aplicação " + host_ + ":" +
                                   std::to_string(port_) + " (" + reason(probe.error()) + ").");
        }
        return;
    }
    link_ = std::move(link);
}

void TNetConnection::Close() {
    if (link_) {
        link_->client.stop();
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
                           "Conexão com o servidor de aplicação não está aberta.");
    }
    const std::string where = host_ + ":" + std::to_string(port_);
    const std::int64_t id = nextId_++;
    httplib::Request request;
    request.method = "POST";
    request.path = "/rpc/" + serverName_;
    request.set_header("Content-Type", "application/json");
    if (const auto authorization = KeptPassword::instance().header()) {
        request.set_header("Authorization", *authorization);
    }
    request.body = encodeRequest({id, method, args});
    // A reply page is many megabytes: received into one allocation of the announced length.
    std::string body;
    request.content_receiver = [&body](const char* data, std::size_t length, std::uint64_t offset,
                                       std::uint64_t total) {
        if (offset == 0 && total > 0) {
            body.reserve(total);
        }
        body.append(data, length);
        return true;
    };
    const auto reply = link_->client.send(request);
    if (!reply) {
        throw ERemoteError(ERemoteError::TransportFailure,
                           "Falha na comunicação com o servidor de aplicação " + where + " em " + method +
                               " (" + reason(reply.error()) + ").");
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
        response = decodeResponse(body);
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
