// dimesc-server: the reference application server, and the creation of its database.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "contracts/rdm_dime_sc.h"
#include "server/auth/audit.h"
#include "server/auth/users.h"
#include "server/cli/demo_data.h"
#include "server/cli/user_commands.h"
#include "server/reference_server.h"
#include "server/staging/memory_budget.h"
#include "server/storage/schema.h"
#include "server/storage/storage.h"

namespace {

constexpr int UsageError = 64;

struct Endpoint {
    std::string host;
    int port = 0;
};

// "HOST:PORT"; the port may be 0 for any free one.
Endpoint parseEndpoint(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw CLI::ValidationError("--listen", "expected HOST:PORT, got '" + text + "'");
    }
    const std::string portText = text.substr(colon + 1);
    if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5 ||
        std::stoi(portText) > 65535) {
        throw CLI::ValidationError("--listen", "invalid port '" + portText + "'");
    }
    return {text.substr(0, colon), std::stoi(portText)};
}

// Blocks the stop signals in every thread, so that only the main thread receives them, in waitForStop.
sigset_t blockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

struct ServeOptions {
    std::string dbPath;
    Endpoint endpoint;
    std::string outputDir;
    std::string tlsCert;
    std::string tlsKey;
    bool insecure = false;
    std::size_t memoryBudgetMib = 1024;
    std::size_t poolSize = dimesc::server::StorageSettings{}.postgresPoolSize;
    std::vector<std::string> trustedProxies;
    bool proxyProtocol = false;
};

// Every connection is a descriptor: take all the kernel allows, so the connection bound is the server's.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The request log: whole lines on standard error, never interleaved.
void logLine(const std::string& line) {
    static std::mutex mutex;
    const std::string text = "dimesc-server: " + line + "\n";
    std::lock_guard lock(mutex);
    std::cerr << text << std::flush;
}

int serve(const ServeOptions& options) {
    if (!options.insecure) {
        dimesc::server::requireSafeListening(options.endpoint.host, !options.tlsCert.empty(), options.dbPath);
    }
    const sigset_t signals = blockStopSignals();
    raiseDescriptorLimit();
    if (!options.outputDir.empty()) {
        dimesc::server::checkOutputDir(options.outputDir);
    }
    dimesc::server::ServerConfig config;
    config.dbPath = options.dbPath;
    config.outputDir = options.outputDir;
    config.memoryBudgetBytes = options.memoryBudgetMib << 20;
    // The builds' threads, and about as many connections' threads as there are cores.
    const dimesc::server::BudgetShares shares =
        dimesc::server::splitMemoryBudget(config.memoryBudgetBytes, config.staging.buildsAtOnce);
    dimesc::server::tuneAllocator(dimesc::server::ThreadsPerBuild * shares.buildsAtOnce +
                                  std::max(4u, std::thread::hardware_concurrency()));
    config.storage.postgresPoolSize = options.poolSize;
    config.transport.tls = {options.tlsCert, options.tlsKey};
    config.transport.log = logLine;
    config.transport.proxies = {options.trustedProxies, options.proxyProtocol};
    const bool https = config.transport.tls.enabled();
    dimesc::server::ReferenceServer server(std::move(config));
    const int port = server.start(options.endpoint.host, options.endpoint.port);
    std::cout << "dimesc-server: serving Fis06200.rdmDimeSC on " << options.endpoint.host << ":" << port
              << (https ? " (HTTPS only)" : "") << " (database "
              << dimesc::server::displayName(options.dbPath) << ", output directory "
              << (options.outputDir.empty() ? "none" : server.object().outputDir()) << ")" << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    logLine(dimesc::net::logTimestamp() + "stopping on " + (received == SIGINT ? "SIGINT" : "SIGTERM") +
            ": no new connections; finishing the calls in flight");
    server.stop();
    logLine(dimesc::net::logTimestamp() + "stopped");
    return 0;
}

struct InitOptions {
    std::string dbPath;
    bool demo = false;
    std::int64_t largeLines = 0;
    int lineWidth = 200;
};

int initDb(const InitOptions& options) {
    using namespace dimesc::server;
    Database db(options.dbPath, Database::Mode::Create);
    createSchema(db);
    createUserTables(db);
    createAuditTable(db);
    if (options.demo) {
        loadDemoData(db);
    }
    std::cout << "dimesc-server: schema ready in " << displayName(options.dbPath)
              << (options.demo ? " with demo data" : "") << std::endl;
    if (options.largeLines > 0) {
        const LargeDeclaration large = loadLargeDeclaration(db, options.largeLines, options.lineWidth);
        std::cout << "dimesc-server: large declaration of " << options.largeLines << " lines: tax "
                  << large.imposto << ", company " << large.empresa << ", registration " << large.inscricao
                  << ", months 01/" << large.Year << " to " << large.Months << "/" << large.Year << std::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Reference application server of the DIME - SC module"};
    app.require_subcommand(0, 1);

    ServeOptions serveOptions;
    std::string& dbPath = serveOptions.dbPath;
    std::string listen = "127.0.0.1:8211";
    app.add_option("--db", dbPath, "SQLite database file, or a postgresql:// URI");
    app.add_option("--db-pool", serveOptions.poolSize, "most PostgreSQL connections open at once")
        ->check(CLI::Range(std::size_t{4}, std::size_t{512}));
    app.add_option("--listen", listen, "HOST:PORT to listen on (port 0: any free port)");
    app.add_option("--output-dir", serveOptions.outputDir,
                   "directory named to clients for the declaration files");
    auto* tlsCert = app.add_option("--tls-cert", serveOptions.tlsCert, "PEM certificate: serve HTTPS only");
    auto* tlsKey = app.add_option("--tls-key", serveOptions.tlsKey, "PEM private key of --tls-cert");
    tlsCert->needs(tlsKey);
    tlsKey->needs(tlsCert);
    app.add_flag("--insecure", serveOptions.insecure,
                 "listen on a network address even without TLS or without users");
    app.add_option("--memory-budget", serveOptions.memoryBudgetMib, "memory the server keeps within, in MiB")
        ->check(CLI::Range(std::size_t{64}, std::size_t{1} << 20));
    auto* trusted = app.add_option("--trusted-proxy", serveOptions.trustedProxies,
                                   "ADDR[,ADDR...]: reverse proxies whose X-Forwarded-For names the client")
                        ->delimiter(',');
    app.add_flag("--proxy-protocol", serveOptions.proxyProtocol,
                 "connections from a trusted proxy start with a PROXY header (v1 or v2)")
        ->needs(trusted);

    InitOptions init;
    CLI::App* initCmd = app.add_subcommand("init-db", "create the schema (and the demo or large data)");
    initCmd->add_option("--db", init.dbPath, "SQLite database file, or a postgresql:// URI")->required();
    initCmd->add_flag("--demo", init.demo, "add the demo data");
    CLI::Option* largeLines =
        initCmd->add_option("--large-lines", init.largeLines, "add a company whose declaration has N lines")
            ->check(CLI::Range(std::int64_t{2}, std::int64_t{100000000}));
    initCmd
        ->add_option("--line-width", init.lineWidth, "approximate width of those lines (with --large-lines)")
        ->check(CLI::Range(1, dimesc::contract::registro::DSREGARQMAGSize))
        ->needs(largeLines);

    const dimesc::server::UserCommands userCommands(app);

    try {
        app.parse(argc, argv);
        if (!initCmd->parsed() && !userCommands.given()) {
            if (dbPath.empty()) {
                throw CLI::RequiredError("--db");
            }
            serveOptions.endpoint = parseEndpoint(listen);
        }
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : UsageError;
    }

    try {
        if (const auto status = userCommands.run(std::cin, std::cout)) {
            return *status;
        }
        return initCmd->parsed() ? initDb(init) : serve(serveOptions);
    } catch (const std::exception& e) {
        std::cerr << "dimesc-server: error: " << e.what() << std::endl;
        return 1;
    }
}
