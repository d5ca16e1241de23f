#pragma once
// The throwaway PostgreSQL cluster of a test run, and a fresh database in it for each test.
//
// Under ctest the cluster is started once (scripts/pg-cluster.sh, a fixture) into the folder named by
// DIMESC_PG_CLUSTER_DIR, which then holds its URI in `uri`, or why it could not start in `error`. A test
// program run by hand, without that folder, starts a cluster of its own and stops it at exit. When no
// cluster can start, every use throws the reason, so the PostgreSQL cases fail instead of passing
// unseen.

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef DIMESC_SOURCE_DIR
#error "DIMESC_SOURCE_DIR names the source tree, where scripts/pg-cluster.sh is"
#endif

namespace dimesc::testing {

namespace pg_detail {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

inline std::string clusterScript() {
    return std::string(DIMESC_SOURCE_DIR) + "/scripts/pg-cluster.sh";
}

inline std::string runScript(const std::string& action, const std::filesystem::path& dir) {
    return "bash '" + clusterScript() + "' " + action + " '" + dir.string() + "' >/dev/null 2>&1";
}

inline std::string reasonIn(const std::filesystem::path& dir) {
    return std::filesystem::exists(dir / "error") ? readFile(dir / "error") : "the cluster was not started";
}

struct Connection {
    explicit Connection(const std::string& uri) : conn(PQconnectdb(uri.c_str())) {
        if (PQstatus(conn) != CONNECTION_OK) {
            const std::string detail = PQerrorMessage(conn);
            PQfinish(conn);
            throw std::runtime_error("cannot connect to the test cluster: " + detail);
        }
    }
    ~Connection() { PQfinish(conn); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const std::string& sql) {
        PGresult* result = PQexec(conn, sql.c_str());
        const bool ok =
            PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        const std::string detail = PQresultErrorMessage(result);
        PQclear(result);
        if (!ok) {
            throw std::runtime_error("test cluster: " + sql + ": " + detail);
        }
    }

    PGconn* conn;
};

} // namespace pg_detail

// A cluster of one's own, for a test that must stop or restart it without disturbing the others:
// started in a fresh folder, stopped and removed at the end.
class PgCluster {
  public:
    PgCluster() {
        // Short, so that the socket path stays within the system's limit.
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("dimesc-pg-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        (void)std::system(pg_detail::runScript("start", dir_).c_str());
    }
    ~PgCluster() { (void)std::system(pg_detail::runScript("stop", dir_).c_str()); }
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // The administrator URI (database `postgres`), or the reason the cluster did not start.
    std::string uri() const {
        if (!std::filesystem::exists(dir_ / "uri")) {
            throw std::runtime_error("no PostgreSQL test cluster in " + dir_.string() + ": " +
                                     pg_detail::reasonIn(dir_));
        }
        return pg_detail::readFile(dir_ / "uri");
    }

    // Restarts the cluster on the same port: every open connection to it is lost.
    void restart() const {
        if (std::system(pg_detail::runScript("restart", dir_).c_str()) != 0) {
            throw std::runtime_error("the PostgreSQL test cluster did not restart: " +
                                     pg_detail::reasonIn(dir_));
        }
    }

    // Stops the cluster for good: its clients find no server any more.
    void stop() const { (void)std::system(pg_detail::runScript("stop", dir_).c_str()); }

  private:
    std::filesystem::path dir_;
};

// The administrator URI of the run's cluster, or the reason there is none. A program run without the
// ctest fixture starts a cluster of its own, once, stopped at exit.
inline std::string pgClusterUri() {
    if (const char* dir = std::getenv("DIMESC_PG_CLUSTER_DIR"); dir != nullptr && *dir != '\0') {
        if (!std::filesystem::exists(std::filesystem::path(dir) / "uri")) {
            throw std::runtime_error("no PostgreSQL test cluster in " + std::string(dir) + ": " +
                                     pg_detail::reasonIn(dir));
        }
        return pg_detail::readFile(std::filesystem::path(dir) / "uri");
    }
    static PgCluster own;
    return own.uri();
}

// Waits, a bounded while, until some client's session of the database waits for a lock (not the
// cluster's own workers, autovacuum among them); false if none did.
inline bool waitForALockWait(const std::string& uri) {
    pg_detail::Connection watcher(uri);
    // Up to 20 s: a loaded machine may take long to start the call that is to wait.
    for (int i = 0; i < 2000; ++i) {
        PGresult* result =
            PQexec(watcher.conn, "SELECT COUNT(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                                 "WHERE NOT l.granted AND a.backend_type = 'client backend'");
        const bool waiting =
            PQresultStatus(result) == PGRES_TUPLES_OK && std::string(PQgetvalue(result, 0, 0)) != "0";
        PQclear(result);
        if (waiting) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A database of its own for one test, created empty and dropped (with its connections) at the end.
class PgDatabase {
  public:
    explicit PgDatabase(std::string adminUri = pgClusterUri()) : admin_(std::move(adminUri)) {
        static std::atomic<int> counter{0};
        std::random_device random;
        name_ = "dimesc_t" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
                std::to_string(random() % 100000);
        pg_detail::Connection(admin_).exec("CREATE DATABASE " + name_);
        const auto slash = admin_.rfind('/');
        uri_ = admin_.substr(0, slash + 1) + name_;
    }
    ~PgDatabase() {
        try {
            pg_detail::Connection(admin_).exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (...) {
            // A cluster that went away took the database with it.
        }
    }
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;

    const std::string& uri() const { return uri_; }
    const std::string& name() const { return name_; }
    const std::string& adminUri() const { return admin_; }

  private:
    std::string admin_;
    std::string name_;
    std::string uri_;
};

} // namespace dimesc::testing
