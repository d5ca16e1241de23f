// The export's speed and memory: a declaration of many lines exported by the real dimesc-host from the
// reference server over loopback, against a raw HTTP download (curl) of the finished file of the same
// size from a local server; and the host's peak memory for a few pages against many.
//
//     export_bench [--lines N] [--small-lines N] [--width W] [--downloads K] [--keep DIR]
//                  [--postgresql auto|ADMIN_URI]
//
// Goals: the export within 4 times the raw download; the host's peak memory flat in the number of
// pages (within 10 per cent). Prints the measurements and the two ratios; exits 0 either way.
// With --postgresql the large declaration is exported once more with the server on PostgreSQL (a
// throwaway cluster of its own with `auto`, else a database created in the cluster of ADMIN_URI and
// dropped after); goal: its ratio to the raw download within 1.5 times the SQLite run's.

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
#include "server/reference_server.h"
#include "server/schema.h"
#include "server/storage.h"

namespace fs = std::filesystem;
namespace server = dimesc::server;

namespace {

constexpr auto PageLines = static_cast<std::int64_t>(dimesc::contract::registro::WindowSize);

struct Options {
    std::int64_t lines = 1000000;
    std::int64_t smallLines = 100000;
    int width = 200;
    int downloads = 3;
    std::string keep;       // a folder to work in and keep; default: a temporary one, removed
    std::string postgresql; // empty: no PostgreSQL run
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
        } else if (name == "--postgresql") {
            options.postgresql = value;
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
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

// Exports the declaration with dimesc-host from a reference server on a free loopback port. The host
// reads its lookups from the declaration's file; the server reads serverDb (by default the same file).
ChildRun exportWithHost(const Declaration& declaration, const std::string& fileName,
                        const std::string& serverDb = {}) {
    server::ReferenceServer reference(serverDb.empty() ? declaration.dbPath.string() : serverDb,
                                      (declaration.folder / "out").string());
    const int port = reference.start("127.0.0.1", 0);
    const fs::path config = declaration.folder / "dimesc.ini";
    std::ofstream(config) << "[AppServer]\nHost=127.0.0.1\nPort=" << port
                          << "\n[Database]\nPath=" << declaration.dbPath.string() << "\n";
    char from[16];
    char to[16];
    std::snprintf(from, sizeof from, "01/%04d", server::LargeDeclaration::Year);
    std::snprintf(to, sizeof to, "%02d/%04d", server::LargeDeclaration::Months,
                  server::LargeDeclaration::Year);
    const ChildRun run =
        runMeasured({DIMESC_BIN_DIR "/dimesc-host", "--config", config.string(), "export", "--tax",
                     declaration.who.imposto, "--company", declaration.who.empresa, "--registration",
                     declaration.who.inscricao, "--from", from, "--to", to, "--file", fileName},
                    declaration.folder / "host.log");
    reference.stop();
    if (run.status != 0) {
        throw std::runtime_error("dimesc-host ended with status " + std::to_string(run.status) + ", see " +
                                 (declaration.folder / "host.log").string());
    }
    return run;
}

// The best of `times` downloads of the file with curl from a plain HTTP server on loopback.
double rawDownload(const fs::path& file, int times, const fs::path& log) {
    httplib::Server plain;
    plain.set_tcp_nodelay(true);
    if (!plain.set_mount_point("/", file.parent_path().string())) {
        throw std::runtime_error("cannot serve " + file.parent_path().string());
    }
    const int port = plain.bind_to_any_port("127.0.0.1");
    // Bound means listening: curl's connection waits in the backlog until the loop runs.
    std::thread serving([&] { plain.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + file.filename().string();
    double best = 0;
    for (int i = 0; i < times; ++i) {
        const ChildRun run = runMeasured({"/usr/bin/curl", "-sf", "-o", "/dev/null", url}, log);
        if (run.status != 0) {
            plain.stop();
            serving.join();
            throw std::runtime_error("curl ended with status " + std::to_string(run.status));
        }
        best = i == 0 ? run.seconds : std::min(best, run.seconds);
    }
    plain.stop();
    serving.join();
    return best;
}

std::int64_t pagesOf(std::int64_t lines) {
    return (lines + PageLines - 1) / PageLines;
}

// One figure per line: the label padded to one width, so the numbers line up whatever the counts.
void row(const std::string& label, double value, const std::string& unit, const std::string& note = "") {
    char figure[32];
    std::snprintf(figure, sizeof figure, "%10.2f", value);
    std::string line = label + ":";
    line.resize(std::max<std::size_t>(line.size(), 36), ' ');
    line += std::string(figure) + " " + unit;
    if (!note.empty()) {
        line.resize(std::max<std::size_t>(line.size(), 51), ' ');
        line += note;
    }
    std::printf("%s\n", line.c_str());
}

void report(const Options& options, const ChildRun& small, const ChildRun& large, double download,
            std::uintmax_t bytes) {
    const double speedRatio = large.seconds / download;
    const double memoryRatio = static_cast<double>(large.peakKiB) / static_cast<double>(small.peakKiB);
    const std::string smallPages = std::to_string(pagesOf(options.smallLines));
    const std::string largePages = std::to_string(pagesOf(options.lines));
    std::printf("declaration: %lld lines of about %d characters, %.1f MB\n",
                static_cast<long long>(options.lines), options.width, static_cast<double>(bytes) / 1e6);
    row("export (" + largePages + " pages)", large.seconds, "s");
    row("raw download (curl)", download, "s");
    row("export / download", speedRatio, "", "(goal: at most 4)");
    row("host peak memory, " + smallPages + " pages", static_cast<double>(small.peakKiB) / 1024.0, "MB");
    row("host peak memory, " + largePages + " pages", static_cast<double>(large.peakKiB) / 1024.0, "MB");
    row("memory, " + largePages + " pages / " + smallPages + " pages", memoryRatio, "",
        "(goal: at most 1.10)");
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parseOptions(argc, argv);
        const fs::path work = options.keep.empty()
                                  ? fs::temp_directory_path() / ("dimesc-bench-" + std::to_string(getpid()))
                                  : fs::path(options.keep);
        fs::create_directories(work);

        std::cerr << "building the declarations..." << std::endl;
        const Declaration small(work / "small", options.smallLines, options.width);
        const Declaration large(work / "large", options.lines, options.width);

        std::cerr << "exporting " << options.smallLines << " lines..." << std::endl;
        const ChildRun smallRun = exportWithHost(small, "SMALL.TXT");
        std::cerr << "exporting " << options.lines << " lines..." << std::endl;
        const ChildRun largeRun = exportWithHost(large, "LARGE.TXT");
        const fs::path file = large.folder / "out" / "LARGE.TXT";
        std::cerr << "downloading the finished file..." << std::endl;
        const double download = rawDownload(file, options.downloads, work / "curl.log");

        report(options, smallRun, largeRun, download, fs::file_size(file));
        if (!options.postgresql.empty()) {
            std::cerr << "loading the large declaration into PostgreSQL..." << std::endl;
            const PgDeclaration pg(options.postgresql, options.lines, options.width);
            std::cerr << "exporting " << options.lines << " lines from PostgreSQL..." << std::endl;
            const ChildRun pgRun = exportWithHost(large, "LARGEPG.TXT", pg.uri);
            const double sqliteRatio = largeRun.seconds / download;
            const double pgRatio = pgRun.seconds / download;
            std::printf("export on PostgreSQL:           %8.2f s\n", pgRun.seconds);
            std::printf(
                "PostgreSQL export / download:   %8.2f   (goal: at most %.2f, 1.5 times SQLite's %.2f)\n",
                pgRatio, 1.5 * sqliteRatio, sqliteRatio);
            std::printf("PostgreSQL ratio / SQLite's:    %8.2f   (goal: at most 1.50)\n",
                        pgRatio / sqliteRatio);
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
