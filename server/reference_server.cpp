/*
 * Assembles the server from its configuration and runs it. The constructor splits the memory
 * budget and builds the parts that answer calls; start() then checks the database, wires logging,
 * methods, open routes and authentication into a new RpcServer, and only then opens the port. The
 * callbacks handed over point back into this object, so the RpcServer has to be stopped before the
 * object's members go away.
 */
#include "server/reference_server.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "contracts/rdm_dime_sc.h"
#include "platform/rpc_server/rpc_server.h"
#include "platform/text/utf8.h"
#include "server/auth/audit.h"
#include "server/auth/users.h"
#include "server/methods/openrpc.h"
#include "server/storage/schema.h"
#include "server/storage/storage.h"

namespace dimesc::server {

namespace {

// Translates a credential verdict into the endpoint's own type. Refusal sits after the switch, so
// a value matching no case is refused rather than accepted.
net::AuthResult toAuthResult(CredentialCheck::Verdict verdict) {
    switch (verdict.outcome) {
    case CredentialCheck::Verdict::Outcome::Accepted:
        return net::AuthResult::accepted(std::move(verdict.user));
    case CredentialCheck::Verdict::Outcome::Unavailable:
        return net::AuthResult::unavailable(std::move(verdict.reason));
    case CredentialCheck::Verdict::Outcome::Refused:
        break;
    }
    return net::AuthResult::refused(std::move(verdict.user));
}

} // namespace

// Opens the database once and checks its schema. Only a StorageError from opening is reworded;
// whatever checkSchema throws reaches the caller unchanged.
void checkDatabase(const std::string& dbPath) {
    std::unique_ptr<Database> db;
    try {
        db = std::make_unique<Database>(dbPath);
    } catch (const StorageError& e) {
        // Only a file that is not there is one to create; any other failure says itself what to fix.
        std::error_code error;
        if (engineOf(dbPath) == Engine::Sqlite && !std::filesystem::exists(dbPath, error)) {
            throw std::runtime_error(std::string(e.what()) + "; crie-o com: dimesc-server init-db --db " +
                                     dbPath);
        }
        throw std::runtime_error(e.what());
    }
    checkSchema(*db);
}

void checkOutputDir(const std::string& outputDir) {
    std::error_code ec;
    // An empty path is refused here as well, although ServerConfig allows it to mean no folder, so
    // call this only when one is set.
    if (!std::filesystem::is_directory(outputDir, ec)) {
        throw std::runtime_error("a pasta de saída '" + outputDir + "' não existe ou não é uma pasta");
    }
    // Writable by this process: a file is made and removed, as an export will.
    std::string probe = (std::filesystem::path(outputDir) / ".dimesc-server-XXXXXX").string();
    // mkstemp replaces the six X characters in place, which is why they end the name and why probe
    // names the real file when it is removed below. It creates a new file and never opens an
    // existing one.
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        throw std::runtime_error("a pasta de saída '" + outputDir + "' não pode ser gravada");
    }
    close(fd);
    std::filesystem::remove(probe, ec);
}

// Members are initialized in the order the class declares them: shares_ needs config_, and object_
// needs source_ and shares_. The parameter is moved from first, so everything after it reads
// config_. The names given to metrics_ are the ones reported under their own label.
ReferenceServer::ReferenceServer(ServerConfig config)
    : config_(std::move(config)),
      shares_(splitMemoryBudget(config_.memoryBudgetBytes, config_.staging.buildsAtOnce)),
      source_(config_.dbPath, config_.storage), object_(source_, config_.outputDir, config_.staging, shares_),
      metrics_({std::string(contract::method::GetParam), std::string(contract::method::SetParam),
                std::string(contract::method::GetRegistro), std::string(contract::method::GetTipoDemo),
                std::string(contract::method::GetLivroMag), std::string(contract::method::GetVfLivroMag)}),
      health_(config_.dbPath) {
    // Has to happen before start(), which hands these limits to the RpcServer.
    config_.transport.limits.maxBodyBytesInFlight = shares_.requestBodies;
}

// Stops the server while the members its callbacks use still exist.
ReferenceServer::~ReferenceServer() {
    stop();
}

int ReferenceServer::start(const std::string& host, int port) {
    if (rpc_) {
        throw std::logic_error("server already started");
    }
    checkDatabase(config_.dbPath);
    {
        // A database made before users and the audit trail existed gets their tables here.
        Database db(source_);
        // Both calls run at every start, also when the tables are already there. The enclosing
        // block ends this Database before credentials are checked or requests served.
        createUserTables(db);
        createAuditTable(db);
    }
    credentials_ = std::make_shared<CredentialCheck>(source_);
    auto rpc = std::make_unique<net::RpcServer>();
    rpc->setHttpLimits(config_.transport.limits);
    rpc->setTls(config_.transport.tls);
    rpc->setProxies(config_.transport.proxies);
    // The writer is captured by value below, so the callback does not depend on this reference.
    if (const LogWriter& log = config_.transport.log) {
        // A log line carries what clients sent (method names, addresses they claim): one line, each
        // control character written out, so that nobody can forge a line or drive the reader's terminal.
        rpc->setLog([log](const std::string& line) { log(LogLevel::Info, text::escapeControls(line)); });
        credentials_->setLog(log);
    }
    object_.registerWith(*rpc);
    addOperationRoutes(*rpc);
    // What is known at once answers on a worker; a password to verify goes to the server's check threads.
    net::RpcServer::Authenticator authenticator;
    // An empty optional means the answer is not known yet and is left to verify. Both callbacks
    // share ownership of the CredentialCheck, so it lives as long as either of them does.
    authenticator.known = [check = credentials_](std::string_view authorization, const std::string& peer) {
        std::optional<CredentialCheck::Verdict> verdict = check->known(authorization, peer);
        return verdict ? std::optional<net::AuthResult>(toAuthResult(std::move(*verdict))) : std::nullopt;
    };
    authenticator.verify = [check = credentials_](std::string_view authorization, const std::string& peer) {
        return toAuthResult(check->verify(authorization, peer));
    };
    rpc->setAuthenticator(std::move(authenticator));
    // Log, methods, routes and authenticator are all in place by now, so no request meets a
    // half-configured server. With port 0, bound is the port actually chosen.
    const int bound = rpc->listen(host, port);
    rpc->start();
    // Set last: if an earlier step throws, rpc_ stays empty and start() can be called again.
    rpc_ = std::move(rpc);
    return bound;
}

void ReferenceServer::addOperationRoutes(net::RpcServer& rpc) {
    rpc.setObserver([this](const net::CallContext& call, std::chrono::steady_clock::duration took) {
        metrics_.record(call, took);
    });
    rpc.addOpenRoute("/health", [this](const net::HttpRequest&) { return health_(); });
    ServerGauges gauges;
    // Capturing the reference is sound because start() later moves only the unique_ptr; the
    // RpcServer itself stays at the same address and owns this route.
    gauges.connectionsOpen = [&rpc] { return rpc.openConnections(); };
    gauges.runsStaged = [this] { return object_.staging().size(); };
    gauges.memoryUsedBytes = [this] { return object_.memory().used(); };
    // The memory limit and the pool size are read once, here; the usage figures are callbacks,
    // evaluated each time /metrics is asked for.
    gauges.memoryLimitBytes = object_.memory().limit();
    gauges.databasePoolInUse = [this] { return source_.poolUse().inUse; };
    gauges.databasePoolSize = source_.poolUse().size;
    rpc.addOpenRoute("/metrics",
                     [this, gauges](const net::HttpRequest&) { return metricsReply(metrics_, gauges); });
    // The document is built once, when the route is added, and each reply is made from that stored
    // text.
    rpc.addOpenRoute("/rpc/" + std::string(contract::ServerObject) + "/openrpc.json",
                     [document = openRpcDocument()](const net::HttpRequest&) {
                         net::HttpReply reply;
                         reply.body = net::WireText(document);
                         return reply;
                     });
}

// Does nothing when the server is not running, so the destructor may call it after an explicit
// stop(). Resetting rpc_ is what lets start() run again.
void ReferenceServer::stop() {
    if (rpc_) {
        rpc_->stop();
        rpc_.reset();
    }
}

} // namespace dimesc::server
