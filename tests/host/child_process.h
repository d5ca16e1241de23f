#pragma once
// Real programs for the end-to-end tests: a run to completion with its output in files, and a
// background server that is stopped (SIGTERM, then waited for) when the guard goes.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace dimesc::testing {

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct ChildOptions {
    std::filesystem::path workingDir;
    std::filesystem::path outFile;        // standard output
    std::filesystem::path errFile;        // standard error
    std::vector<std::string> environment; // "NAME=VALUE" added; DIMESC_CONFIG and DIMESC_PASSWORD are
                                          // never inherited
    bool withoutTerminal = false;         // a session of its own, with no controlling terminal
};

// Starts `argv` in its own process; returns its pid.
inline pid_t spawnChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with("DIMESC_CONFIG=") && !text.starts_with("DIMESC_PASSWORD=")) {
            environment.emplace_back(*entry);
        }
    }
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int out = open(options.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(options.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(options.workingDir.c_str()) != 0 || (options.withoutTerminal && setsid() < 0)) {
            _exit(127);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

inline int waitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct RunResult {
    int status = -1;
    std::string out;
    std::vector<std::string> errLines;
};

// Runs the program to its end in `workingDir`, its output kept in files beside it.
inline RunResult runChild(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
                          const std::vector<std::string>& environment = {}, bool withoutTerminal = false) {
    const ChildOptions options{workingDir, workingDir / "child.out", workingDir / "child.err", environment,
                               withoutTerminal};
    RunResult result;
    result.status = waitForChild(spawnChild(argv, options));
    result.out = readFile(options.outFile);
    result.errLines = linesOf(readFile(options.errFile));
    return result;
}

// dimesc-server serving a database on a free loopback port, until stop() or the end of the guard.
class ServerProcess {
  public:
    ServerProcess(const std::filesystem::path& server, const std::filesystem::path& db,
                  const std::filesystem::path& outputDir, const std::filesystem::path& logDir) {
        const ChildOptions options{logDir, logDir / "server.out", logDir / "server.err", {}};
        pid_ = spawnChild({server.string(), "--db", db.string(), "--listen", "127.0.0.1:0", "--output-dir",
                           outputDir.string()},
                          options);
        port_ = waitForPort(options.outFile);
    }
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitForChild(pid_);
            pid_ = 0;
        }
    }

  private:
    // The server names its port on its first line once it listens.
    int waitForPort(const std::filesystem::path& outFile) {
        constexpr std::string_view Marker = "127.0.0.1:";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string out = readFile(outFile);
            const auto at = out.find(Marker);
            if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
                return std::stoi(out.substr(at + Marker.size()));
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                throw std::runtime_error("dimesc-server ended before it listened: " + out);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("dimesc-server did not name its port");
    }

    pid_t pid_ = 0;
    int port_ = 0;
};

} // namespace dimesc::testing
