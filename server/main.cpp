// dimesc-server: the reference application server, the creation and upgrade of its database, its backup.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "contracts/rdm_dime_sc.h"
#include "server/auth/audit.h"
#include "server/auth/users.h"
#include "server/cli/demo_data.h"
#include "server/cli/program_options.h"
#include "server/cli/user_commands.h"
#include "server/log/server_log.h"
#include "server/reference_server.h"
#include "server/staging/memory_budget.h"
#include "server/storage/backup.h"
#include "server/storage/schema.h"
#include "server/storage/storage.h"

namespace {

// Returned when the command line is refused, so that a script can tell it from the 1 of a command
// that failed while running.
constexpr int UsageErrorStatus = 64;

struct Endpoint {
    std::string host;
    int port = 0;
};

// "HOST:PORT"; the port may be 0 for any free one.
Endpoint parseEndpoint(const std::string& text) {
    // The last colon splits the text, so a host may hold colons itself: "[::1]:8211" gives host
    // "[::1]", brackets kept, and port 8211. An empty host or an empty port is refused here, which
    // also means the port text below has at least one digit to convert.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw dimesc::server::UsageError("--listen: esperava HOST:PORTA, veio '" + text + "'");
    }
    const std::string portText = text.substr(colon + 1);
    // The order matters: std::stoi runs only on one to five digits, so it can neither meet a stray
    // character nor overflow. "80a" and "123456" stop at the first two tests; "70000" is converted
    // and refused by the last.
    if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5 ||
        std::stoi(portText) > 65535) {
        throw dimesc::server::UsageError("--listen: porta inválida '" + portText + "'");
    }
    return {text.substr(0, colon), std::stoi(portText)};
}

// Blocks the signals the server acts on in every thread, so that only the main thread receives them,
// in serveUntilStopped.
sigset_t blockServerSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // A new thread inherits the mask of the one that creates it, so this has to run before any
    // other thread is started. A blocked signal is not lost: it stays pending until sigwait takes
    // it, so a SIGTERM that comes during startup ends the serving as soon as the wait begins.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// The command line's choices for serving; the initial values are what holds when an option is not
// given. The endpoint is filled in only after the parse, from the text of --listen.
struct ServeOptions {
    std::string dbPath;
    Endpoint endpoint;
    std::string outputDir;
    std::string tlsCert;
    std::string tlsKey;
    std::string logFile;
    bool insecure = false;
    std::size_t memoryBudgetMib = 1024;
    // Taken from the storage settings themselves, so the default of --db-pool follows theirs.
    std::size_t poolSize = dimesc::server::StorageSettings{}.postgresPoolSize;
    std::vector<std::string> trustedProxies;
    bool proxyProtocol = false;
};

// Every connection is a descriptor: take all the kernel allows, so the connection bound is the server's.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // Raises the soft limit to the hard one, which needs no privilege: with 1024 of 4096, the
        // process goes on with 4096. A failure of either call is ignored and the server runs with
        // the limit it had.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// SIGHUP reopens the log (log rotation has moved it); SIGTERM or SIGINT ends the serving.
void serveUntilStopped(const sigset_t& signals, dimesc::server::ServerLog& log) {
    using dimesc::server::LogLevel;
    for (;;) {
        int received = 0;
        // Takes one pending signal in ordinary thread context, not in a signal handler; that is
        // why the loop may lock the log's mutex, allocate and open files.
        sigwait(&signals, &received);
        if (received == SIGHUP) {
            log.reopen();
            continue;
        }
        // The set holds three signals and SIGHUP was dealt with above, so whatever is not SIGINT
        // here is SIGTERM.
        log.write(LogLevel::Info, std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM") +
                                      ": no new connections; finishing the calls in flight");
        return;
    }
}

// Runs the server from its checks to its orderly stop, and returns only after a stop signal. A
// check or a start that fails throws to main, which prints the error and returns 1.
int serve(const ServeOptions& options) {
    using dimesc::server::LogLevel;
    const sigset_t signals = blockServerSignals();
    // Declared before the server, so destroyed after it: the transport keeps a writer that points
    // to this log.
    dimesc::server::ServerLog log;
    if (!options.logFile.empty()) {
        log.openFile(options.logFile);
    }
    // A database that is not this server's says how to make one before anything else is asked of it.
    dimesc::server::checkDatabase(options.dbPath);
    if (!options.insecure) {
        dimesc::server::requireSafeListening(options.endpoint.host, !options.tlsCert.empty(), options.dbPath);
    }
    raiseDescriptorLimit();
    if (!options.outputDir.empty()) {
        dimesc::server::checkOutputDir(options.outputDir);
    }
    dimesc::server::ServerConfig config;
    config.dbPath = options.dbPath;
    config.outputDir = options.outputDir;
    // MiB to bytes: the default 1024 becomes 1073741824. The option's upper bound of 2^20 MiB
    // gives 2^40 bytes, which needs a 64-bit size_t.
    config.memoryBudgetBytes = options.memoryBudgetMib << 20;
    // The builds' threads (each its builder and its readers), and about as many connections' threads
    // as there are cores.
    const dimesc::server::BudgetShares shares =
        dimesc::server::splitMemoryBudget(config.memoryBudgetBytes, config.staging.buildsAtOnce);
    // Each build counts one thread for itself plus its readers, using the number of builds the
    // split returned, not the configured one. With 2 builds, 3 readers each and 8 cores: (1 + 3) *
    // 2 + 8 = 16. hardware_concurrency may return 0 when it cannot tell; the floor of 4 covers
    // that.
    dimesc::server::tuneAllocator((1 + config.staging.readersPerBuild) * shares.buildsAtOnce +
                                  std::max(4u, std::thread::hardware_concurrency()));
    config.storage.postgresPoolSize = options.poolSize;
    config.transport.tls = {options.tlsCert, options.tlsKey};
    config.transport.log = log.writer();
    config.transport.proxies = {options.trustedProxies, options.proxyProtocol};
    // Read now because the next line moves config away.
    const bool https = config.transport.tls.enabled();
    dimesc::server::ReferenceServer server(std::move(config));
    // The messages below use the port returned here, not the one asked for, so that with port 0
    // they name the port in use.
    const int port = server.start(options.endpoint.host, options.endpoint.port);
    std::ostringstream serving;
    serving << "serving " << dimesc::contract::ServerObject << " on " << options.endpoint.host << ":" << port
            << (https ? " (HTTPS only)" : "") << " (database " << dimesc::server::displayName(options.dbPath)
            << ", output directory " << (options.outputDir.empty() ? "none" : server.object().outputDir())
            << ")";
    // std::endl flushes, so a process reading this output through a pipe sees the line while the
    // server runs.
    std::cout << "dimesc-server: " << serving.str() << std::endl;
    log.write(LogLevel::Info, "dimesc-server " DIMESC_VERSION " " + serving.str());
    serveUntilStopped(signals, log);
    // Comes before the last log line, so "stopped" is written only once stop has returned.
    server.stop();
    log.write(LogLevel::Info, "stopped");
    return 0;
}

// What init-db was asked for. largeLines at 0 means no large declaration, and lineWidth matters
// only when there is one.
struct InitOptions {
    std::string dbPath;
    bool demo = false;
    std::int64_t largeLines = 0;
    int lineWidth = 200;
};

// Creates or upgrades the schema, adds the user and audit tables, checks the result and only then
// loads data. Any step that throws ends the command through main with status 1, before a success
// message is printed.
int initDb(const InitOptions& options) {
    using namespace dimesc::server;
    Database db(options.dbPath, Database::Mode::Create);
    const SchemaUpgrade upgrade = createSchema(db);
    createUserTables(db);
    createAuditTable(db);
    // A table of an older tree with a column missing is not fixed by any step: say so, never "ready".
    checkSchema(db);
    if (options.demo) {
        loadDemoData(db);
    }
    std::cout << "dimesc-server: " << displayName(options.dbPath) << ": ";
    // Equality is tested first, so a database already up to date is never reported as created.
    // With 5 as the current version: 5 to 5 is "já na versão", 0 to 5 is "criado", 3 to 5 is
    // "atualizado".
    if (upgrade.from == upgrade.to) {
        std::cout << "esquema já na versão " << upgrade.to;
    } else if (upgrade.from == 0) {
        std::cout << "esquema criado na versão " << upgrade.to;
    } else {
        std::cout << "esquema atualizado da versão " << upgrade.from << " para a " << upgrade.to;
    }
    std::cout << (options.demo ? ", com os dados de demonstração" : "") << std::endl;
    // Runs after the schema's message is out, so a failure while loading the lines does not hide
    // that the schema itself is ready.
    if (options.largeLines > 0) {
        const LargeDeclaration large = loadLargeDeclaration(db, options.largeLines, options.lineWidth);
        std::cout << "dimesc-server: declaração grande de " << options.largeLines << " linhas: imposto "
                  << large.imposto << ", empresa " << large.empresa << ", inscrição " << large.inscricao
                  << ", meses 01/" << large.Year << " a " << large.Months << "/" << large.Year << std::endl;
    }
    return 0;
}

int backup(const std::string& dbPath, const std::string& file) {
    dimesc::server::backupSqlite(dbPath, file);
    std::cout << "dimesc-server: cópia de " << dbPath << " gravada em " << file << std::endl;
    return 0;
}

// A subcommand's --db, or the program's (given before it or by the settings file).
std::string databaseOf(const std::string& own, const std::string& program, const std::string& command) {
    // The subcommand's own --db wins over the program's. With neither, the UsageError names the
    // command and main returns the usage status.
    if (!own.empty()) {
        return own;
    }
    if (program.empty()) {
        throw dimesc::server::UsageError("falta --db: " + command + " --db BANCO (veja dimesc-server " +
                                         command + " --help)");
    }
    return program;
}

} // namespace

// Works in two phases. The first try block parses the command line and settles the options, and
// its errors give status 64; the second does the work, and its errors give 1. Nothing touches the
// database until the options are settled.
int main(int argc, char** argv) {
    using dimesc::server::UsageError;
    CLI::App app{"Servidor de aplicação de referência do módulo DIME - SC.", "dimesc-server"};
    app.set_version_flag("--version", "dimesc-server " DIMESC_VERSION, "mostra a versão e termina");
    // None or one: without a subcommand the program serves.
    app.require_subcommand(0, 1);

    // Not read again in main: withSettingsFile receives the app and the raw arguments and returns
    // the list that is parsed.
    std::string configFile;
    app.add_option("--config", configFile,
                   "arquivo INI cujas chaves de [Server] são as opções longas; a linha de comando prevalece")
        ->type_name("ARQUIVO");
    ServeOptions serveOptions;
    // An alias, so the program's --db lands in the serving options and is also the fallback that
    // databaseOf gives the subcommands.
    std::string& dbPath = serveOptions.dbPath;
    // The loopback address by default: other machines can connect only when --listen names another
    // one.
    std::string listen = "127.0.0.1:8211";
    app.add_option("--db", dbPath, "arquivo SQLite, ou uma URI postgresql://")->type_name("BANCO");
    app.add_option("--db-pool", serveOptions.poolSize, "máximo de conexões PostgreSQL abertas ao mesmo tempo")
        ->type_name("N")
        ->check(CLI::Range(std::size_t{4}, std::size_t{512}));
    app.add_option("--listen", listen, "HOST:PORTA onde atender (porta 0: qualquer livre)")
        ->type_name("HOST:PORTA");
    app.add_option("--output-dir", serveOptions.outputDir, "pasta indicada aos clientes para as declarações")
        ->type_name("PASTA");
    auto* tlsCert = app.add_option("--tls-cert", serveOptions.tlsCert, "certificado PEM: atende só HTTPS")
                        ->type_name("ARQUIVO");
    auto* tlsKey = app.add_option("--tls-key", serveOptions.tlsKey, "chave privada PEM de --tls-cert")
                       ->type_name("ARQUIVO");
    // Each requires the other, so one alone is a parse error. That lets serve look only at the
    // certificate to know that TLS was asked for.
    tlsCert->needs(tlsKey);
    tlsKey->needs(tlsCert);
    app.add_flag("--insecure", serveOptions.insecure,
                 "atende num endereço de rede mesmo sem TLS ou sem usuários");
    app.add_option("--memory-budget", serveOptions.memoryBudgetMib,
                   "memória que o servidor não ultrapassa, em MiB")
        ->type_name("MIB")
        ->check(CLI::Range(std::size_t{64}, std::size_t{1} << 20));
    app.add_option("--log-file", serveOptions.logFile,
                   "acrescenta o log a este arquivo em vez da saída de erros; SIGHUP o reabre")
        ->type_name("ARQUIVO");
    // The delimiter splits one value into several entries: "A,B" adds two proxies. Keeping the
    // option's pointer lets --proxy-protocol below depend on it.
    auto* trusted = app.add_option("--trusted-proxy", serveOptions.trustedProxies,
                                   "proxies reversos cujo X-Forwarded-For nomeia o cliente")
                        ->type_name("ENDEREÇO[,ENDEREÇO...]")
                        ->delimiter(',');
    app.add_flag("--proxy-protocol", serveOptions.proxyProtocol,
                 "as conexões de um proxy confiável começam com um cabeçalho PROXY (v1 ou v2)")
        ->needs(trusted);

    InitOptions init;
    CLI::App* initCmd = app.add_subcommand(
        "init-db", "cria o esquema, ou o atualiza passo a passo (e os dados de demonstração ou grandes)");
    initCmd
        ->add_option("--db", init.dbPath, "arquivo SQLite, ou uma URI postgresql:// (padrão: o do programa)")
        ->type_name("BANCO");
    initCmd->add_flag("--demo", init.demo, "acrescenta os dados de demonstração");
    // The range starts at 2, so the 0 that means "not asked" in InitOptions cannot come from the
    // command line.
    CLI::Option* largeLines = initCmd
                                  ->add_option("--large-lines", init.largeLines,
                                               "acrescenta uma empresa cuja declaração tem N linhas")
                                  ->type_name("N")
                                  ->check(CLI::Range(std::int64_t{2}, std::int64_t{100000000}));
    // The upper bound is the contract's size for the field DSREGARQMAG, so the width asked for
    // cannot exceed it.
    initCmd
        ->add_option("--line-width", init.lineWidth, "largura aproximada dessas linhas (com --large-lines)")
        ->type_name("N")
        ->check(CLI::Range(1, dimesc::contract::registro::DSREGARQMAGSize))
        ->needs(largeLines);

    std::string backupDb;
    std::string backupFile;
    CLI::App* backupCmd =
        app.add_subcommand("backup", "copia um banco SQLite, mesmo com o servidor atendendo (cópia online)");
    backupCmd->add_option("--db", backupDb, "o arquivo SQLite (padrão: o do programa)")->type_name("BANCO");
    backupCmd->add_option("ARQUIVO", backupFile, "a cópia a gravar")->required();

    // Receives the app before the parse; after it, given() and run() tell whether one of its
    // commands was used. translateHelp comes last, once the options and subcommands above are
    // registered.
    const dimesc::server::UserCommands userCommands(app);
    dimesc::server::translateHelp(app);

    try {
        std::vector<std::string> args = dimesc::server::withSettingsFile(app, argc, argv);
        // CLI11's parse of a vector takes the arguments from its back, so they must be in reverse:
        // "--db x" is passed as {"x", "--db"}.
        std::reverse(args.begin(), args.end());
        app.parse(args);
        if (initCmd->parsed()) {
            init.dbPath = databaseOf(init.dbPath, dbPath, "init-db");
        } else if (backupCmd->parsed()) {
            backupDb = databaseOf(backupDb, dbPath, "backup");
        } else if (!userCommands.given()) {
            // Only serving gets here, so a malformed --listen does not stop init-db, backup or the
            // user commands.
            if (dbPath.empty()) {
                throw UsageError("falta --db: dimesc-server --db BANCO (veja dimesc-server --help)");
            }
            serveOptions.endpoint = parseEndpoint(listen);
        }
    } catch (const CLI::CallForHelp& e) {
        // The help and version requests derive from CLI::ParseError, so they must be caught before
        // it; otherwise they would end as usage errors. app.exit prints the text and gives the
        // status.
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "dimesc-server: " << dimesc::server::usageErrorText(e) << std::endl;
        return UsageErrorStatus;
    } catch (const UsageError& e) {
        std::cerr << "dimesc-server: " << e.what() << std::endl;
        return UsageErrorStatus;
    }

    try {
        // An empty result means that no user command was given, and the choice goes on below.
        if (const auto status = userCommands.run(std::cin, std::cout)) {
            return *status;
        }
        if (backupCmd->parsed()) {
            return backup(backupDb, backupFile);
        }
        return initCmd->parsed() ? initDb(init) : serve(serveOptions);
    } catch (const std::exception& e) {
        std::cerr << "dimesc-server: erro: " << e.what() << std::endl;
        return 1;
    }
}
