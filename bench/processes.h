#pragma once
// The programs the export benchmark runs and measures: a launcher that starts them in groups and reports
// each one's wall time, CPU time and peak memory; the reference server as a process of its own; and a
// sendfile HTTP server (nginx) on loopback, configured in a folder of its own and stopped at the end.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dimesc::bench {

struct ChildRun {
    int status = -1;
    double seconds = 0;    // from the group's start to this child's end
    double cpuSeconds = 0; // user and system, the child's and its waited-for children's
    long peakKiB = 0;      // the child's own peak resident set
};

struct Command {
    std::vector<std::string> argv;
    std::filesystem::path log; // stdout and stderr
};

// Starts the measured programs from a small process forked before the benchmark grows. A child's peak
// resident set (ru_maxrss) counts the pages of the process it was forked from, and the benchmark holds
// the databases: forked from there, every host would seem to need them.
class Launcher {
  public:
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;
    ~Launcher();

    // The first call must come before any thread is started.
    static Launcher& instance();

    // Starts the commands together and waits for every one of them.
    std::vector<ChildRun> run(const std::vector<Command>& commands);
    ChildRun run(const Command& command) { return run(std::vector<Command>{command}).front(); }

  private:
    Launcher();
    static void serve(int in, int out);

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

// CPU seconds (user and system) a running process has used so far.
double processCpuSeconds(pid_t pid);

// dimesc-server on a free loopback port, its log in a file; stopped (SIGTERM) when it goes.
class ServerProcess {
  public:
    ServerProcess(const std::string& program, const std::string& db, const std::filesystem::path& outputDir,
                  const std::filesystem::path& log);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    double cpuSeconds() const { return processCpuSeconds(pid_); }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// nginx serving the files of `root` with sendfile on a free loopback port.
class SendfileServer {
  public:
    SendfileServer(const std::filesystem::path& folder, const std::filesystem::path& root);
    ~SendfileServer();
    SendfileServer(const SendfileServer&) = delete;
    SendfileServer& operator=(const SendfileServer&) = delete;

    std::string url(const std::string& file) const;

  private:
    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = 0; // nginx's master
};

} // namespace dimesc::bench
