// The export's speed and memory against the physical limits of this machine. A declaration of many
// lines is exported by the real dimesc-host from the real dimesc-server over loopback, and compared
// with:
//   - the same bytes the export receives (the bodies of its GetRegistro replies, taken once with curl)
//     downloaded by curl from a sendfile server (nginx) into a file, and fsynced;
//   - the disk alone: a copy of the finished file (cat) and its fsync.
// Then K exports at once against K such downloads at once, with the CPU time per export (host and
// server) against one export alone's; the host's peak memory for a few pages against many; and the
// server's time to the first page and its peak memory for one staged run.
//
//     export_bench [--lines N] [--small-lines N] [--width W] [--rounds K] [--at-once LIST]
//                  [--at-once-rounds K] [--keep DIR] [--host PATH]... [--server PATH]
//                  [--postgresql auto|ADMIN_URI]
//
// Every measurement alternates with the ones it is compared with, K rounds of each, so that a noisy
// machine weighs on all alike; best and median are shown. Each --host names another dimesc-host to run
// in the same rounds. With --postgresql the large declaration is also exported with the server on
// PostgreSQL, alone and 8 at once. Prints the figures and the ratios against their goals; exits 0
// either way.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "contracts/rdm_dime_sc.h"
#include "platform/codec/codec.h"
#include "server/cli/demo_data.h"
#include "server/reference_server.h"
#include "server/storage/schema.h"
#include "server/storage/storage.h"

namespace fs = std::filesystem;
namespace server = dimesc::server;
namespace registro = dimesc::contract::registro;
using dimesc::bench::ChildRun;
using dimesc::bench::Command;
using dimesc::bench::Launcher;

namespace {

constexpr auto PageLines = static_cast<std::int64_t>(registro::WindowSize);

struct Options {
    std::int64_t lines = 1000000;
    std::int64_t smallLines = 100000;
    int width = 200;
    int rounds = 5;
    std::vector<int> atOnce{8, 16};
    int atOnceRounds = 3;
    std::string keep;               // a folder to work in and keep; default: a temporary one, removed
    std::vector<std::string> hosts; // the dimesc-host programs compared; default: this build's
    std::string server = DIMESC_BIN_DIR "/dimesc-server";
    std::string postgresql; // empty: no PostgreSQL run
};

std::vector<int> parseCounts(const std::string& list) {
    std::vector<int> counts;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        if (const int count = std::stoi(item); count > 0) {
            counts.push_back(count);
        }
    }
    return counts;
}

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
        } else if (name == "--rounds" || name == "--downloads") {
            options.rounds = std::max(1, std::stoi(value));
        } else if (name == "--at-once") {
            options.atOnce = parseCounts(value);
        } else if (name == "--at-once-rounds") {
            options.atOnceRounds = std::max(1, std::stoi(value));
        } else if (name == "--keep") {
            options.keep = value;
        } else if (name == "--host") {
            options.hosts.push_back(value);
        } else if (name == "--server") {
            options.server = value;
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

// A server database holding only the large declaration's company.
struct Declaration {
    Declaration(const fs::path& dir, std::int64_t lineCount, int width) : folder(dir), lines(lineCount) {
        fs::create_directories(folder / "out");
        dbPath = folder / "dimesc.db";
        server::Database db(dbPath.string(), server::Database::Mode::Create);
        server::createSchema(db);
        who = server::loadLargeDeclaration(db, lines, width);
    }

    fs::path folder;
    std::int64_t lines;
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

// A dimesc-server process serving a database, and the host's settings to reach it. The host reads its
// lookups from the declaration's file; the server reads serverDb (by default the same file).
struct Site {
    Site(const std::string& program, const Declaration& declaration, const std::string& serverDb,
         const std::string& name)
        : server(program, serverDb.empty() ? declaration.dbPath.string() : serverDb,
                 declaration.folder / "out", declaration.folder / (name + "-server.log")),
          config(declaration.folder / (name + ".ini")) {
        std::ofstream(config) << "[AppServer]\nHost=127.0.0.1\nPort=" << server.port()
                              << "\n[Database]\nPath=" << declaration.dbPath.string() << "\n";
    }

    dimesc::bench::ServerProcess server;
    fs::path config;
};

std::string monthYear(int month) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%04d", month, server::LargeDeclaration::Year);
    return text;
}

Command exportCommand(const Declaration& declaration, const Site& site, const std::string& host,
                      const std::string& fileName) {
    return {{host, "--config", site.config.string(), "export", "--tax", declaration.who.imposto, "--company",
             declaration.who.empresa, "--registration", declaration.who.inscricao, "--from", monthYear(1),
             "--to", monthYear(server::LargeDeclaration::Months), "--file", fileName},
            declaration.folder / (fileName + ".log")};
}

// K programs run at once: the time until the last one ends, and the CPU time of each, on average.
struct Batch {
    double seconds = 0;
    double cpuSeconds = 0; // per program, with the server's share when it served them
    long peakKiB = 0;      // the largest of them
};

Batch measure(const std::vector<Command>& commands, const Site* site = nullptr) {
    const double serverBefore = site != nullptr ? site->server.cpuSeconds() : 0;
    const std::vector<ChildRun> runs = Launcher::instance().run(commands);
    const double serverCpu = site != nullptr ? site->server.cpuSeconds() - serverBefore : 0;
    Batch batch;
    double cpu = serverCpu;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].status != 0) {
            throw std::runtime_error(commands[i].argv.front() + " ended with status " +
                                     std::to_string(runs[i].status) + ", see " + commands[i].log.string());
        }
        batch.seconds = std::max(batch.seconds, runs[i].seconds);
        batch.peakKiB = std::max(batch.peakKiB, runs[i].peakKiB);
        cpu += runs[i].cpuSeconds;
    }
    batch.cpuSeconds = cpu / static_cast<double>(runs.size());
    return batch;
}

Batch exportsAtOnce(const Declaration& declaration, const Site& site, const std::string& host, int count,
                    const std::string& prefix) {
    std::vector<Command> commands;
    for (int i = 0; i < count; ++i) {
        commands.push_back(exportCommand(declaration, site, host, prefix + std::to_string(i) + ".TXT"));
    }
    return measure(commands, &site);
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

Command shell(const std::string& script, const fs::path& log) {
    return {{"/bin/sh", "-c", script}, log};
}

// The reply bodies downloaded in order over one connection into one file, and the file fsynced.
std::vector<Command> downloads(const std::vector<std::string>& urls, const fs::path& folder, int count) {
    std::string list;
    for (const std::string& url : urls) {
        list += " " + quoted(url);
    }
    std::vector<Command> commands;
    for (int i = 0; i < count; ++i) {
        const std::string file = (folder / ("DOWNLOAD" + std::to_string(i) + ".json")).string();
        commands.push_back(
            shell("/usr/bin/curl -sf" + list + " >" + quoted(file) + " && sync " + quoted(file),
                  folder / "download.log"));
    }
    return commands;
}

// The same reply bodies received and thrown away: the wire and the client's reading alone.
Command receiveOnly(const std::vector<std::string>& urls, const fs::path& folder) {
    std::string list;
    for (const std::string& url : urls) {
        list += " " + quoted(url);
    }
    return shell("/usr/bin/curl -sf" + list + " >/dev/null", folder / "receive.log");
}

Command diskCopy(const fs::path& from, const fs::path& to) {
    return shell("cat " + quoted(from.string()) + " >" + quoted(to.string()) + " && sync " +
                     quoted(to.string()),
                 to.string() + ".log");
}

// The first GetRegistro call of a run, as the module makes it.
std::vector<dimesc::net::Arg> firstCallArgs(const Declaration& declaration) {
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
    values[registro::JanelaFim] = registro::WindowSize;
    values[registro::BalancoPat] = "N";
    for (const int i : {registro::Ativo, registro::Passivo, registro::Dre, registro::Despesas}) {
        values[static_cast<std::size_t>(i)] = "";
    }
    values[registro::DataContabil] =
        Date{server::LargeDeclaration::Year, server::LargeDeclaration::Months, 31};
    values[registro::TpAtividade] = "001";
    values[registro::LivroMag] = "0000000001";
    std::vector<Arg> args;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool byRef = std::find(registro::ByRefArgs.begin(), registro::ByRefArgs.end(),
                                     static_cast<int>(i)) != registro::ByRefArgs.end();
        args.push_back({values[i], byRef});
    }
    return args;
}

Command rpcCall(int port, const fs::path& request, const fs::path& reply) {
    return {
        {"/usr/bin/curl", "-sf", "-H", "Content-Type: application/json", "--data-binary",
         "@" + request.string(), "-o", reply.string(),
         "http://127.0.0.1:" + std::to_string(port) + "/rpc/" + std::string(dimesc::contract::ServerObject)},
        reply.string() + ".log"};
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pages through a run as the export does, keeping every reply's body in `www`: the bytes an export
// receives. Returns the bodies' file names in order.
std::vector<std::string> captureReplies(const Declaration& declaration, int port, const fs::path& www) {
    fs::create_directories(www);
    std::vector<dimesc::net::Arg> args = firstCallArgs(declaration);
    std::vector<std::string> names;
    for (bool more = true; more;) {
        const std::string name = "page" + std::to_string(names.size() + 1) + ".json";
        const fs::path request = www / "request";
        std::ofstream(request, std::ios::binary)
            << dimesc::net::encodeRequest({1, std::string(dimesc::contract::method::GetRegistro), args});
        if (Launcher::instance().run(rpcCall(port, request, www / name)).status != 0) {
            throw std::runtime_error("a GetRegistro call failed; see " + (www / name).string() + ".log");
        }
        names.push_back(name);
        dimesc::net::Response response = dimesc::net::decodeResponse(readFile(www / name));
        if (response.isError) {
            throw std::runtime_error("GetRegistro: " + response.errorMessage);
        }
        auto value = response.byref.begin();
        for (dimesc::net::Arg& arg : args) {
            if (arg.byRef && value != response.byref.end()) {
                arg.value = std::move(*value++);
            }
        }
        const dimesc::data::VariantArray& reply = response.value.asArray();
        args[registro::Continuacao].value = reply[registro::reply::Continuacao];
        more = reply[registro::reply::MaisPaginas].asString() == registro::MorePages;
        const double end = args[registro::JanelaFim].value.asDouble();
        args[registro::JanelaInicio].value = end + 1;
        args[registro::JanelaFim].value = end + registro::WindowSize;
    }
    fs::remove(www / "request");
    return names;
}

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
    double firstPageSeconds = 0; // curl's run: the request, the build's first page and its reply
    long peakKiB = 0;            // the server's growth in resident memory at its peak during that call
};

// The first GetRegistro call of a run, from a server in this process, so that its memory can be read.
ServerRun firstPage(const Declaration& declaration) {
    const fs::path request = declaration.folder / "first-request.json";
    std::ofstream(request, std::ios::binary) << dimesc::net::encodeRequest(
        {1, std::string(dimesc::contract::method::GetRegistro), firstCallArgs(declaration)});
    server::ReferenceServer reference(
        server::defaultConfig(declaration.dbPath.string(), (declaration.folder / "out").string()));
    const int port = reference.start("127.0.0.1", 0);
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const long before = statusKiB("VmRSS");
    const ChildRun run =
        Launcher::instance().run(rpcCall(port, request, declaration.folder / "first-reply.json"));
    ServerRun result{run.seconds, statusKiB("VmHWM") - before};
    reference.stop();
    if (run.status != 0) {
        throw std::runtime_error("the first GetRegistro call failed");
    }
    fs::remove(declaration.folder / "first-reply.json");
    return result;
}

std::size_t firstLineBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string first;
    std::getline(in, first);
    return first.size() + 1;
}

// The same lines after the header, which names the file.
bool sameLines(const fs::path& a, const fs::path& b) {
    const std::string skip = std::to_string(firstLineBytes(a)) + ":" + std::to_string(firstLineBytes(b));
    return std::system(("cmp -s -i " + skip + " " + quoted(a.string()) + " " + quoted(b.string())).c_str()) ==
           0;
}

double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double megabytes(double kib) {
    return kib / 1024.0;
}

// The rounds of one measurement: seconds and CPU seconds, one per round.
struct Series {
    std::vector<double> seconds;
    std::vector<double> cpu;
    std::vector<double> peakKiB;

    void add(const Batch& batch) {
        seconds.push_back(batch.seconds);
        cpu.push_back(batch.cpuSeconds);
        peakKiB.push_back(static_cast<double>(batch.peakKiB));
    }
};

// One line of figures: the label padded to one width, so the figures line up whatever the counts.
void line(const std::string& label, const std::string& figures, const std::string& note = "") {
    std::string text = label + ":";
    text.resize(std::max<std::size_t>(text.size(), 34), ' ');
    text += figures;
    if (!note.empty()) {
        text += "   " + note;
    }
    std::printf("%s\n", text.c_str());
}

template <class... Values> std::string format(const char* pattern, Values... values) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string times(const Series& series) {
    return format("best %6.2f s   median %6.2f s", best(series.seconds), median(series.seconds));
}

std::string ratios(const Series& of, const Series& to) {
    return format("best %6.2f     median %6.2f", best(of.seconds) / best(to.seconds),
                  median(of.seconds) / median(to.seconds));
}

std::string ratiosToBound(const Series& of, const Series& one, const Series& other) {
    return format("best %6.2f     median %6.2f",
                  best(of.seconds) / std::max(best(one.seconds), best(other.seconds)),
                  median(of.seconds) / std::max(median(one.seconds), median(other.seconds)));
}

std::string pagesText(std::int64_t lines) {
    const auto count = (lines + PageLines - 1) / PageLines;
    return std::to_string(count) + (count == 1 ? " page" : " pages");
}

// The single export of every host against the durable download and the disk, alternated.
struct AloneFigures {
    Series download;
    Series receive;
    Series disk;
    std::vector<Series> exports; // one per host
};

AloneFigures exportsAlone(const Options& options, const Declaration& large, const Site& site,
                          const std::vector<std::string>& urls, const fs::path& finished) {
    AloneFigures figures;
    figures.exports.resize(options.hosts.size());
    for (int round = 0; round < options.rounds; ++round) {
        std::cerr << "round " << round + 1 << " of " << options.rounds << "..." << std::endl;
        figures.download.add(measure(downloads(urls, large.folder, 1)));
        figures.receive.add(measure({receiveOnly(urls, large.folder)}));
        figures.disk.add(measure({diskCopy(finished, large.folder / "COPY.TXT")}));
        for (std::size_t h = 0; h < options.hosts.size(); ++h) {
            figures.exports[h].add(
                measure({exportCommand(large, site, options.hosts[h], "ROUND.TXT")}, &site));
        }
    }
    return figures;
}

void reportAlone(const Options& options, const AloneFigures& figures, long smallPeaks[], std::uintmax_t bytes,
                 std::uintmax_t replyBytes) {
    std::printf("declaration: %lld lines of about %d characters, %.1f MB (%.1f MB of replies); %d rounds\n",
                static_cast<long long>(options.lines), options.width, static_cast<double>(bytes) / 1e6,
                static_cast<double>(replyBytes) / 1e6, options.rounds);
    line("durable download (nginx, curl)", times(figures.download));
    line("receive alone (nginx, curl, no file)", times(figures.receive));
    line("disk alone (cat, fsync)", times(figures.disk));
    for (std::size_t h = 0; h < options.hosts.size(); ++h) {
        const Series& exports = figures.exports[h];
        const double largePeak = median(exports.peakKiB);
        std::printf("%s\n", options.hosts[h].c_str());
        line("  export (" + pagesText(options.lines) + ")", times(exports));
        line("  export / durable download", ratios(exports, figures.download), "(goal: at most 1.15)");
        line("  export / disk alone", ratios(exports, figures.disk));
        // Receiving and writing overlapped perfectly: the slower of the two alone.
        line("  export / the slower alone", ratiosToBound(exports, figures.receive, figures.disk),
             "(receive or disk; no export can be faster)");
        line("  CPU per export (host+server)", format("median %6.2f s", median(exports.cpu)));
        line("  host peak memory, " + pagesText(options.smallLines),
             format("%11.1f MB", megabytes(static_cast<double>(smallPeaks[h]))));
        line("  host peak memory, " + pagesText(options.lines), format("%11.1f MB", megabytes(largePeak)));
        line("  memory, large / small", format("%11.2f", largePeak / static_cast<double>(smallPeaks[h])),
             "(goal: at most 1.10 and 40 MB)");
    }
}

// K exports at once against K durable downloads at once, alternated; files compared with the first.
void atOnce(const Options& options, const Declaration& large, const Site& site,
            const std::vector<std::string>& urls, const fs::path& finished, const Series& alone, int count,
            const std::string& engine) {
    Series exports;
    Series downloaded;
    for (int round = 0; round < options.atOnceRounds; ++round) {
        std::cerr << count << " at once on " << engine << ", round " << round + 1 << " of "
                  << options.atOnceRounds << "..." << std::endl;
        downloaded.add(measure(downloads(urls, large.folder, count)));
        exports.add(exportsAtOnce(large, site, options.hosts.front(), count, "AT"));
    }
    int differing = 0;
    for (int i = 0; i < count; ++i) {
        differing += sameLines(finished, large.folder / "out" / ("AT" + std::to_string(i) + ".TXT")) ? 0 : 1;
    }
    const std::string label = std::to_string(count) + " at once, " + engine;
    line(label + ": exports", times(exports),
         format("(%.2f x one alone)", median(exports.seconds) / median(alone.seconds)));
    line(label + ": downloads", times(downloaded));
    line(label + ": exports / downloads", ratios(exports, downloaded), "(goal: at most 1.15)");
    line(label + ": CPU per export", format("median %6.2f s", median(exports.cpu)),
         format("(%.2f x one alone's; goal: at most 1.15)", median(exports.cpu) / median(alone.cpu)));
    if (differing != 0) {
        line(label + ": files", format("%d of %d differ from the first export", differing, count));
    }
    for (int i = 0; i < count; ++i) {
        fs::remove(large.folder / ("DOWNLOAD" + std::to_string(i) + ".json"));
    }
}

void postgresql(const Options& options, const Declaration& large, const Site& sqlite,
                const std::vector<std::string>& urls, const fs::path& finished) {
    std::cerr << "loading the large declaration into PostgreSQL..." << std::endl;
    const PgDeclaration pg(options.postgresql, options.lines, options.width);
    const Site site(options.server, large, pg.uri, "postgresql");
    Series onSqlite;
    Series onPg;
    for (int round = 0; round < options.rounds; ++round) {
        std::cerr << "PostgreSQL round " << round + 1 << " of " << options.rounds << "..." << std::endl;
        onSqlite.add(measure({exportCommand(large, sqlite, options.hosts.front(), "ROUND.TXT")}, &sqlite));
        onPg.add(measure({exportCommand(large, site, options.hosts.front(), "ROUNDPG.TXT")}, &site));
    }
    line("export, SQLite", times(onSqlite));
    line("export, PostgreSQL", times(onPg));
    line("PostgreSQL / SQLite", ratios(onPg, onSqlite), "(goal: at most 1.25)");
    line("PostgreSQL file",
         sameLines(finished, large.folder / "out" / "ROUNDPG.TXT") ? "the same lines" : "DIFFER");
    if (std::find(options.atOnce.begin(), options.atOnce.end(), 8) != options.atOnce.end()) {
        atOnce(options, large, site, urls, finished, onPg, 8, "PostgreSQL");
    }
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

        std::vector<long> smallPeaks;
        {
            const Site site(options.server, small, {}, "sqlite");
            for (const std::string& host : options.hosts) {
                std::cerr << "exporting " << options.smallLines << " lines with " << host << "..."
                          << std::endl;
                smallPeaks.push_back(measure({exportCommand(small, site, host, "SMALL.TXT")}).peakKiB);
            }
        }
        const Site site(options.server, large, {}, "sqlite");
        std::cerr << "exporting " << options.lines << " lines, and taking the replies it receives..."
                  << std::endl;
        measure({exportCommand(large, site, options.hosts.front(), "LARGE.TXT")});
        const fs::path finished = large.folder / "out" / "LARGE.TXT";
        const fs::path www = work / "www";
        const std::vector<std::string> names = captureReplies(large, site.server.port(), www);
        std::uintmax_t replyBytes = 0;
        for (const std::string& name : names) {
            replyBytes += fs::file_size(www / name);
        }
        const dimesc::bench::SendfileServer nginx(work / "nginx", www);
        std::vector<std::string> urls;
        for (const std::string& name : names) {
            urls.push_back(nginx.url(name));
        }

        const AloneFigures alone = exportsAlone(options, large, site, urls, finished);
        reportAlone(options, alone, smallPeaks.data(), fs::file_size(finished), replyBytes);
        line("  files",
             sameLines(finished, large.folder / "out" / "ROUND.TXT") ? "the same lines" : "DIFFER");
        for (const int count : options.atOnce) {
            atOnce(options, large, site, urls, finished, alone.exports.front(), count, "SQLite");
        }
        if (!options.postgresql.empty()) {
            postgresql(options, large, site, urls, finished);
        }

        std::cerr << "the server's first pages..." << std::endl;
        for (const Declaration* declaration : {&small, &large}) {
            const ServerRun run = firstPage(*declaration);
            const double declarationMB =
                static_cast<double>(declaration->lines) * options.width / (1024.0 * 1024.0);
            std::printf("server, %7lld lines (%6.1f MB): first page %6.2f s, peak memory %7.1f MB\n",
                        static_cast<long long>(declaration->lines), declarationMB, run.firstPageSeconds,
                        megabytes(static_cast<double>(run.peakKiB)));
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
