// The export's speed and memory: a declaration of many lines exported by the real dimesc-host from the
// reference server over loopback, against a raw HTTP download (curl) of the finished file of the same
// size from a local server; the host's peak memory for a few pages against many; and the server's time
// to the first page and its peak memory for one staged run, for both declarations.
//
//     export_bench [--lines N] [--small-lines N] [--width W] [--downloads K] [--keep DIR]
//                  [--host PATH]... [--postgresql auto|ADMIN_URI]
//
// The exports and the downloads alternate, K rounds of each, so that a noisy machine weighs on both
// alike. Each --host names another dimesc-host to run in the same rounds (for comparing two builds).
// Goals: the export within 2 times the raw download; the host's peak memory flat in the number of
// pages (within 10 per cent) and no higher than 40 MB. Prints the measurements and the ratios; exits 0
// either way. With --postgresql the large declaration is exported once more, by the first host, with the
// server on PostgreSQL (a throwaway cluster of its own with `auto`, else a database created in the
// cluster of ADMIN_URI and dropped after); goal: its ratio to the raw download within 1.5 times the
// SQLite run's.

#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "contracts/rdm_dime_sc.h"
#include "platform/codec/codec.h"
#include "server/cli/demo_data.h"
#include "server/reference_server.h"
#include "server/storage/schema.h"
#include "server/storage/storage.h"

namespace fs = std::filesystem;
namespace server = dimesc::server;

namespace {

constexpr auto PageLines = static_cast<std::int64_t>(dimesc::contract::registro::WindowSize);

struct Options {
    std::int64_t lines = 1000000;
    std::int64_t smallLines = 100000;
    int width = 200;
    int downloads = 5;
    std::string keep;               // a folder to work in and keep; default: a temporary one, removed
    std::vector<std::string> hosts; // the dimesc-host programs compared; default: this build's
    std::string postgresql;         // empty: no PostgreSQL run
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--lines") {
            options.lines = std::stoll(value);
        } else if (name == "--small-lines") {
            options.smallLines = std::stoll(value);
        } else if (name == "--width") {
            options.width = std::stoi(value);
        } else if (name == "--downloads") {
            options.downloads = std::stoi(value);
        } else if (name == "--keep") {
            options.keep = value;
        } else if (name == "--host") {
            options.hosts.push_back(value);
        } else if (name == "--postgresql") {
            options.postgresql = value;
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    if (options.hosts.empty()) {
        options.hosts.push_back(DIMESC_BIN_DIR "/dimesc-host");
    }
    return options;
}

struct ChildRun {
    int status = -1;
    double seconds = 0;
    long peakKiB = 0; // the child's own peak resident set
};

// Runs a program with its output in `log`; measures its wall time and its peak memory.
ChildRun runMeasured(const std::vector<std::string>& argv, const fs::path& log) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (std::freopen(log.c_str(), "w", stdout) == nullptr || dup2(fileno(stdout), 2) < 0) {
            _exit(127);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        throw std::runtime_error("wait4 failed");
    }
    ChildRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// Starts the measured programs from a small process forked before this one grows. A child's peak
// resident set (ru_maxrss) counts the pages of the process it was forked from, and this one holds the
// databases, the reference server and its pages: forked from here, every host would seem to need them.
class Launcher {
  public:
    // Before any thread is started.
    Launcher() {
        int requests[2];
        int replies[2];
        if (pipe(requests) != 0 || pipe(replies) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            close(requests[1]);
            close(replies[0]);
            serve(fdopen(requests[0], "r"), fdopen(replies[1], "w"));
            _exit(0);
        }
        close(requests[0]);
        close(replies[1]);
        to_ = fdopen(requests[1], "w");
        from_ = fdopen(replies[0], "r");
    }
    ~Launcher() {
        std::fclose(to_); // the launcher ends at the end of its requests
        std::fclose(from_);
        waitpid(pid_, nullptr, 0);
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    static Launcher& instance() {
        static Launcher launcher;
        return launcher;
    }

    // One request: the log, the count of arguments and the arguments, one a line; one reply line.
    ChildRun run(const std::vector<std::string>& argv, const fs::path& log) {
        std::fprintf(to_, "%s\n%zu\n", log.c_str(), argv.size());
        for (const std::string& arg : argv) {
            std::fprintf(to_, "%s\n", arg.c_str());
        }
        std::fflush(to_);
        ChildRun run;
        if (std::fscanf(from_, "%d %lf %ld", &run.status, &run.seconds, &run.peakKiB) != 3) {
            throw std::runtime_error("the launcher stopped answering");
        }
        return run;
    }

  private:
    static void serve(std::FILE* in, std::FILE* out) {
        const auto readLine = [in](std::string& line) {
            line.clear();
            for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
                line += static_cast<char>(c);
            }
            return !std::feof(in);
        };
        std::string log;
        std::string count;
        while (readLine(log) && readLine(count)) {
            std::vector<std::string> argv(std::stoul(count));
            for (std::string& arg : argv) {
                readLine(arg);
            }
            const ChildRun run = runMeasured(argv, log);
            std::fprintf(out, "%d %.6f %ld\n", run.status, run.seconds, run.peakKiB);
            std::fflush(out);
        }
    }

    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

// A server database holding only the large declaration's company, and the server serving it.
struct Declaration {
    Declaration(const fs::path& dir, std::int64_t lines, int width) : folder(dir) {
        fs::create_directories(folder / "out");
        dbPath = folder / "dimesc.db";
        server::Database db(dbPath.string(), server::Database::Mode::Create);
        server::createSchema(db);
        who = server::loadLargeDeclaration(db, lines, width);
    }

    fs::path folder;
    fs::path dbPath;
    server::LargeDeclaration who;
};

// The same declaration in a PostgreSQL database of its own, dropped at the end, in a cluster of its own
// (started with the project's test script) or in the given one.
class PgDeclaration {
  public:
    PgDeclaration(const std::string& postgresql, std::int64_t lines, int width) {
        admin_ = postgresql;
        if (postgresql == "auto") {
            clusterDir_ = fs::temp_directory_path() / ("dimesc-bench-pg-" + std::to_string(getpid()));
            if (std::system(clusterCommand("start").c_str()) != 0) {
                throw std::runtime_error("the PostgreSQL cluster did not start: see " + clusterDir_.string() +
                                         "/error");
            }
            std::ifstream(clusterDir_ / "uri") >> admin_;
        }
        const std::string name = "dimesc_bench_" + std::to_string(getpid());
        server::Database(admin_).exec("CREATE DATABASE " + name);
        uri = admin_.substr(0, admin_.rfind('/') + 1) + name;
        server::Database db(uri, server::Database::Mode::Create);
        server::createSchema(db);
        server::loadLargeDeclaration(db, lines, width);
    }

    ~PgDeclaration() {
        try {
            server::Database(admin_).exec("DROP DATABASE IF EXISTS " + uri.substr(uri.rfind('/') + 1) +
                                          " WITH (FORCE)");
        } catch (const std::exception& e) {
            std::cerr << "export_bench: " << e.what() << std::endl;
        }
        if (!clusterDir_.empty()) {
            (void)std::system(clusterCommand("stop").c_str());
        }
    }
    PgDeclaration(const PgDeclaration&) = delete;
    PgDeclaration& operator=(const PgDeclaration&) = delete;

    std::string uri;

  private:
    std::string clusterCommand(const std::string& action) const {
        return "bash '" DIMESC_SOURCE_DIR "/scripts/pg-cluster.sh' " + action + " '" + clusterDir_.string() +
               "'";
    }

    std::string admin_;
    fs::path clusterDir_;
};

// Exports the declaration with `host` from a reference server on a free loopback port. The host reads
// its lookups from the declaration's file; the server reads serverDb (by default the same file).
ChildRun exportWithHost(const Declaration& declaration, const std::string& fileName, const std::string& host,
                        const std::string& serverDb = {}) {
    server::ReferenceServer reference(server::defaultConfig(
        serverDb.empty() ? declaration.dbPath.string() : serverDb, (declaration.folder / "out").string()));
    const int port = reference.start("127.0.0.1", 0);
    const fs::path config = declaration.folder / "dimesc.ini";
    std::ofstream(config) << "[AppServer]\nHost=127.0.0.1\nPort=" << port
                          << "\n[Database]\nPath=" << declaration.dbPath.string() << "\n";
    char from[16];
    char to[16];
    std::snprintf(from, sizeof from, "01/%04d", server::LargeDeclaration::Year);
    std::snprintf(to, sizeof to, "%02d/%04d", server::LargeDeclaration::Months,
                  server::LargeDeclaration::Year);
    const ChildRun run = Launcher::instance().run(
        {host, "--config", config.string(), "export", "--tax", declaration.who.imposto, "--company",
         declaration.who.empresa, "--registration", declaration.who.inscricao, "--from", from, "--to", to,
         "--file", fileName},
        declaration.folder / "host.log");
    reference.stop();
    if (run.status != 0) {
        throw std::runtime_error(host + " ended with status " + std::to_string(run.status) + ", see " +
                                 (declaration.folder / "host.log").string());
    }
    return run;
}

// A plain HTTP server on loopback serving the finished file, for curl to download.
class PlainServer {
  public:
    explicit PlainServer(const fs::path& file) {
        plain_.set_tcp_nodelay(true);
        if (!plain_.set_mount_point("/", file.parent_path().string())) {
            throw std::runtime_error("cannot serve " + file.parent_path().string());
        }
        const int port = plain_.bind_to_any_port("127.0.0.1");
        // Bound means listening: curl's connection waits in the backlog until the loop runs.
        serving_ = std::thread([this] { plain_.listen_after_bind(); });
        url_ = "http://127.0.0.1:" + std::to_string(port) + "/" + file.filename().string();
    }
    ~PlainServer() {
        plain_.stop();
        serving_.join();
    }
    PlainServer(const PlainServer&) = delete;
    PlainServer& operator=(const PlainServer&) = delete;

    double download(const fs::path& log) {
        const ChildRun run = Launcher::instance().run({"/usr/bin/curl", "-sf", "-o", "/dev/null", url_}, log);
        if (run.status != 0) {
            throw std::runtime_error("curl ended with status " + std::to_string(run.status));
        }
        return run.seconds;
    }

  private:
    httplib::Server plain_;
    std::thread serving_;
    std::string url_;
};

// A figure of this process from /proc/self/status ("VmRSS", "VmHWM"), in KiB.
long statusKiB(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    throw std::runtime_error("no " + name + " in /proc/self/status");
}

struct ServerRun {
    double firstPageSeconds = 0; // from the first call's request to the last byte of its reply
    long peakKiB = 0;            // the server's growth in resident memory at its peak during that call
};

// The first GetRegistro call of a run, as the module makes it, from a client that drops the reply's
// bytes: the server's time to stage the declaration and send its first page, and the memory it took.
ServerRun firstPage(const Declaration& declaration) {
    namespace registro = dimesc::contract::registro;
    using dimesc::data::Date;
    using dimesc::net::Arg;
    std::vector<dimesc::data::Variant> values(dimesc::contract::GetRegistroArgs);
    values[registro::Imposto] = declaration.who.imposto;
    values[registro::Empresa] = declaration.who.empresa;
    values[registro::Inscricao] = declaration.who.inscricao;
    values[registro::DataInicial] = Date{server::LargeDeclaration::Year, 1, 1};
    values[registro::DataFinal] = Date{server::LargeDeclaration::Year, server::LargeDeclaration::Months, 31};
    values[registro::TipoDeclaracao] = "1";
    values[registro::TipoRegime] = "2 ";
    values[registro::Consolidada] = "1";
    values[registro::Centralizada] = "1";
    values[registro::Movimento] = "3";
    values[registro::Tributario] = "2";
    values[registro::EscContabil] = "1";
    values[registro::NomeArquivo] = "FIRST.TXT";
    values[registro::Classe] = "";
    values[registro::NumTrab] = "";
    values[registro::IncFiscal] = "2";
    values[registro::GerInventario] = "2";
    values[registro::Constante] = "S";
    values[registro::Continuacao] = "";
    values[registro::JanelaInicio] = 0.0;
    values[registro::JanelaFim] = static_cast<double>(registro::WindowSize);
    values[registro::BalancoPat] = "N";
    for (const int i : {registro::Ativo, registro::Passivo, registro::Dre, registro::Despesas}) {
        values[static_cast<std::size_t>(i)] = "";
    }
    values[registro::DataContabil] =
        Date{server::LargeDeclaration::Year, server::LargeDeclaration::Months, 31};
    values[registro::TpAtividade] = "001";
    values[registro::LivroMag] = "0000000001";
    dimesc::net::Request request{1, std::string(dimesc::contract::method::GetRegistro), {}};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool byRef = std::find(registro::ByRefArgs.begin(), registro::ByRefArgs.end(),
                                     static_cast<int>(i)) != registro::ByRefArgs.end();
        request.params.push_back({values[i], byRef});
    }
    const std::string body = dimesc::net::encodeRequest(request);

    server::ReferenceServer reference(
        server::defaultConfig(declaration.dbPath.string(), (declaration.folder / "out").string()));
    const int port = reference.start("127.0.0.1", 0);
    httplib::Client client("127.0.0.1", port);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(600);
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const long before = statusKiB("VmRSS");
    std::size_t received = 0;
    httplib::Request post;
    post.method = "POST";
    post.path = "/rpc/" + std::string(dimesc::contract::ServerObject);
    post.set_header("Content-Type", "application/json");
    post.body = body;
    post.content_receiver = [&received](const char*, std::size_t length, std::uint64_t, std::uint64_t) {
        received += length;
        return true;
    };
    const auto start = std::chrono::steady_clock::now();
    const auto reply = client.send(post);
    ServerRun run;
    run.firstPageSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = statusKiB("VmHWM") - before;
    client.stop();
    reference.stop();
    if (!reply || reply->status != 200 || received == 0) {
        throw std::runtime_error("the first GetRegistro call failed");
    }
    return run;
}

std::int64_t pagesOf(std::int64_t lines) {
    return (lines + PageLines - 1) / PageLines;
}

double best(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

double megabytes(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

struct HostFigures {
    std::string host;
    std::vector<double> exports; // seconds, one per round
    long smallPeakKiB = 0;
    std::vector<double> largePeaksKiB; // one per round
};

// One line of figures: the label padded to one width, so the figures line up whatever the counts.
void line(const std::string& label, const std::string& figures, const std::string& note = "") {
    std::string text = label + ":";
    text.resize(std::max<std::size_t>(text.size(), 30), ' ');
    text += figures;
    if (!note.empty()) {
        text += "   " + note;
    }
    std::printf("%s\n", text.c_str());
}

template <class... Values> std::string format(const char* pattern, Values... values) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

void report(const Options& options, const std::vector<HostFigures>& hosts,
            const std::vector<double>& downloads, std::uintmax_t smallBytes, std::uintmax_t largeBytes,
            const ServerRun& smallServer, const ServerRun& largeServer) {
    const auto pages = [](std::int64_t lines) {
        const auto count = pagesOf(lines);
        return std::to_string(count) + (count == 1 ? " page" : " pages");
    };
    const std::string smallPages = pages(options.smallLines);
    const std::string largePages = pages(options.lines);
    std::printf("declaration: %lld lines of about %d characters, %.1f MB; %zu rounds\n",
                static_cast<long long>(options.lines), options.width, static_cast<double>(largeBytes) / 1e6,
                downloads.size());
    line("raw download (curl)", format("best %6.2f s   median %6.2f s", best(downloads), median(downloads)));
    for (const HostFigures& figures : hosts) {
        const double largePeakKiB = median(figures.largePeaksKiB);
        std::printf("%s\n", figures.host.c_str());
        line("  export (" + largePages + ")",
             format("best %6.2f s   median %6.2f s", best(figures.exports), median(figures.exports)));
        line("  export / download",
             format("best %6.2f     median %6.2f", best(figures.exports) / best(downloads),
                    median(figures.exports) / median(downloads)),
             "(goal: at most 2)");
        line("  host peak memory, " + smallPages, format("%11.1f MB", megabytes(figures.smallPeakKiB)));
        line("  host peak memory, " + largePages, format("%11.1f MB", largePeakKiB / 1024.0));
        line("  memory, " + largePages + " / " + smallPages,
             format("%11.2f", largePeakKiB / static_cast<double>(figures.smallPeakKiB)),
             "(goal: at most 1.10 and 40 MB)");
    }
    const auto serverLine = [](std::int64_t lines, std::uintmax_t bytes, const ServerRun& run) {
        const double declarationMB = static_cast<double>(bytes) / (1024.0 * 1024.0);
        std::printf("server, %7lld lines (%6.1f MB): first page %6.2f s, peak memory %7.1f MB"
                    " (%.2f times the declaration)\n",
                    static_cast<long long>(lines), declarationMB, run.firstPageSeconds,
                    megabytes(run.peakKiB), megabytes(run.peakKiB) / declarationMB);
    };
    serverLine(options.smallLines, smallBytes, smallServer);
    serverLine(options.lines, largeBytes, largeServer);
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parseOptions(argc, argv);
        Launcher::instance();
        const fs::path work = options.keep.empty()
                                  ? fs::temp_directory_path() / ("dimesc-bench-" + std::to_string(getpid()))
                                  : fs::path(options.keep);
        fs::create_directories(work);

        std::cerr << "building the declarations..." << std::endl;
        const Declaration small(work / "small", options.smallLines, options.width);
        const Declaration large(work / "large", options.lines, options.width);

        std::vector<HostFigures> hosts;
        for (const std::string& host : options.hosts) {
            std::cerr << "exporting " << options.smallLines << " lines with " << host << "..." << std::endl;
            hosts.push_back({host, {}, exportWithHost(small, "SMALL.TXT", host).peakKiB, {}});
        }
        // The finished file of the first export is what curl downloads.
        std::cerr << "exporting " << options.lines << " lines..." << std::endl;
        exportWithHost(large, "LARGE.TXT", hosts.front().host);
        const fs::path file = large.folder / "out" / "LARGE.TXT";
        std::vector<double> downloads;
        {
            PlainServer plain(file);
            for (int round = 0; round < options.downloads; ++round) {
                std::cerr << "round " << round + 1 << " of " << options.downloads << "..." << std::endl;
                downloads.push_back(plain.download(work / "curl.log"));
                for (HostFigures& figures : hosts) {
                    const ChildRun run = exportWithHost(large, "ROUND.TXT", figures.host);
                    figures.exports.push_back(run.seconds);
                    figures.largePeaksKiB.push_back(static_cast<double>(run.peakKiB));
                }
            }
        }
        std::cerr << "the server's first pages..." << std::endl;
        const ServerRun smallServer = firstPage(small);
        const ServerRun largeServer = firstPage(large);

        report(options, hosts, downloads, fs::file_size(small.folder / "out" / "SMALL.TXT"),
               fs::file_size(file), smallServer, largeServer);
        if (!options.postgresql.empty()) {
            std::cerr << "loading the large declaration into PostgreSQL..." << std::endl;
            const PgDeclaration pg(options.postgresql, options.lines, options.width);
            std::cerr << "exporting " << options.lines << " lines from PostgreSQL..." << std::endl;
            const ChildRun pgRun = exportWithHost(large, "LARGEPG.TXT", hosts.front().host, pg.uri);
            const double sqliteRatio = median(hosts.front().exports) / median(downloads);
            const double pgRatio = pgRun.seconds / median(downloads);
            line("export on PostgreSQL", format("%11.2f s", pgRun.seconds));
            line("PostgreSQL export / download", format("%11.2f", pgRatio),
                 format("(goal: at most %.2f, 1.5 times SQLite's median %.2f)", 1.5 * sqliteRatio,
                        sqliteRatio));
        }
        if (options.keep.empty()) {
            fs::remove_all(work);
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "export_bench: " << error.what() << std::endl;
        return 1;
    }
}
