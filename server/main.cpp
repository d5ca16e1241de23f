// dimesc-server: the reference application server, and the creation of its database.

#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "server/reference_server.h"
#include "server/schema.h"
#include "server/storage.h"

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

int serve(const std::string& dbPath, const Endpoint& endpoint, const std::string& outputDir) {
    const sigset_t signals = blockStopSignals();
    dimesc::server::ReferenceServer server(dbPath, outputDir);
    const int port = server.start(endpoint.host, endpoint.port);
    std::cout << "dimesc-server: serving Fis06200.rdmDimeSC on " << endpoint.host << ":" << port
              << " (database " << dimesc::server::displayName(dbPath) << ", output directory "
              << (outputDir.empty() ? "none" : server.object().outputDir()) << ")" << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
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

    std::string dbPath;
    std::string listen = "127.0.0.1:8211";
    std::string outputDir;
    std::size_t poolSize = dimesc::server::postgresPoolSize();
    app.add_option("--db", dbPath, "SQLite database file, or a postgresql:// URI");
    app.add_option("--db-pool", poolSize, "most PostgreSQL connections open at once")
        ->check(CLI::Range(std::size_t{4}, std::size_t{512}));
    app.add_option("--listen", listen, "HOST:PORT to listen on (port 0: any free port)");
    app.add_option("--output-dir", outputDir, "directory named to clients for the declaration files");

    InitOptions init;
    CLI::App* initCmd = app.add_subcommand("init-db", "create the schema (and the demo or large data)");
    initCmd->add_option("--db", init.dbPath, "SQLite database file, or a postgresql:// URI")->required();
    initCmd->add_flag("--demo", init.demo, "add the demo data");
    initCmd->add_option("--large-lines", init.largeLines, "add a company whose declaration has N lines")
        ->check(CLI::Range(std::int64_t{2}, std::int64_t{100000000}));
    initCmd->add_option("--line-width", init.lineWidth, "approximate width of those lines")
        ->check(CLI::Range(1, 4000));

    Endpoint endpoint;
    try {
        app.parse(argc, argv);
        if (!initCmd->parsed()) {
            if (dbPath.empty()) {
                throw CLI::RequiredError("--db");
            }
            endpoint = parseEndpoint(listen);
        }
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : UsageError;
    }

    dimesc::server::setPostgresPoolSize(poolSize);
    try {
        return initCmd->parsed() ? initDb(init) : serve(dbPath, endpoint, outputDir);
    } catch (const std::exception& e) {
        std::cerr << "dimesc-server: error: " << e.what() << std::endl;
        return 1;
    }
}
