/*
 * Runs programs as child processes and measures them, and starts two kinds of HTTP server to
 * measure against. Launcher forks one helper process and keeps two pipes to it: run() sends a
 * group of commands as text, serve() in the helper parses it, runAll() starts the group through
 * spawn() and collects the children with wait4, and the figures travel back one line per command.
 * ServerProcess also uses spawn(), but from the calling process, and learns its port from the
 * server's first output line. SendfileServer picks the port itself, writes it into a configuration
 * and starts nginx through the shell.
 */
#include "bench/processes.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace dimesc::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Forks and executes one command, stderr going to its log and stdout to stdoutFd, or to the log
// too when that is negative. The caller must wait for the returned pid. Only a failed fork throws:
// a log that can't be opened or a program that can't be executed shows up later as exit status
// 127.
pid_t spawn(const Command& command, int stdoutFd = -1) {
    std::vector<char*> args;
    for (const std::string& arg : command.argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // execv finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Close-on-exec applies to this descriptor only; the copies dup2 makes at 1 and 2 don't
        // inherit the flag and stay open in the program.
        const int log = ::open(command.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0 || dup2(stdoutFd >= 0 ? stdoutFd : log, 1) < 0 || dup2(log, 2) < 0) {
            _exit(127);
        }
        execv(args[0], args.data());
        // Reached only when execv fails. _exit leaves the stdio buffers and exit handlers copied
        // from the parent alone.
        _exit(127);
    }
    return pid;
}

// Starts the whole group before waiting for any of it, so the commands compete with one another.
// The map leads from a pid back to the command's index, which keeps the results in the order of
// the commands whatever order the children end in.
std::vector<ChildRun> runAll(const std::vector<Command>& commands) {
    const auto start = Clock::now();
    std::map<pid_t, std::size_t> running;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        running[spawn(commands[i])] = i;
    }
    std::vector<ChildRun> runs(commands.size());
    while (!running.empty()) {
        int status = 0;
        rusage usage{};
        // Waits for whichever child ends next, so its end time is taken promptly, and gets the
        // usage of that child alone rather than a total over the group.
        const pid_t pid = wait4(-1, &status, 0, &usage);
        if (pid < 0) {
            throw std::runtime_error("wait4 failed");
        }
        const auto it = running.find(pid);
        if (it == running.end()) {
            continue;
        }
        ChildRun& run = runs[it->second];
        running.erase(it);
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A child killed by a signal is reported the way a shell does it: SIGKILL, 9, gives 137.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Seconds and microseconds are summed apart: 1.6 s user and 0.7 s system give 1 + 1300000
        // / 1e6 = 2.3.
        run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        run.peakKiB = usage.ru_maxrss;
    }
    return runs;
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Signal 0 delivers nothing; kill only checks that the process can be signalled.
bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

} // namespace

Launcher::Launcher() {
    int requests[2];
    int replies[2];
    if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // The helper must drop its copy of the request pipe's write end, or it would never see end
        // of file when the parent closes its own.
        close(requests[1]);
        close(replies[0]);
        serve(requests[0], replies[1]);
        _exit(0);
    }
    close(requests[0]);
    close(replies[1]);
    to_ = requests[1];
    from_ = replies[0];
}

Launcher::~Launcher() {
    close(to_); // the launcher ends at the end of its requests
    close(from_);
    // Must follow the close of to_: the helper leaves its loop only at end of file, so waiting
    // first would block forever.
    waitpid(pid_, nullptr, 0);
}

Launcher& Launcher::instance() {
    static Launcher launcher;
    return launcher;
}

// A request: the count of commands, then for each its log, the count of its arguments and the
// arguments, one a line. The reply: a line for each command.
std::vector<ChildRun> Launcher::run(const std::vector<Command>& commands) {
    std::string request = std::to_string(commands.size()) + "\n";
    for (const Command& command : commands) {
        request += command.log.string() + "\n" + std::to_string(command.argv.size()) + "\n";
        for (const std::string& arg : command.argv) {
            request += arg + "\n";
        }
    }
    // The whole request is written before any reply is read; serve() likewise reads a full request
    // before it answers, so the two sides don't block on each other. Since lines delimit the
    // fields, a log path or argument must not contain a line break.
    if (::write(to_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("the launcher stopped listening");
    }
    std::vector<ChildRun> runs(commands.size());
    std::string reply;
    char c = 0;
    for (ChildRun& run : runs) {
        reply.clear();
        while (::read(from_, &c, 1) == 1 && c != '\n') {
            reply += c;
        }
        std::istringstream fields(reply);
        // The order matches the format in serve(). If the helper has ended, the reply is empty and
        // the extraction fails here.
        if (!(fields >> run.status >> run.seconds >> run.cpuSeconds >> run.peakKiB)) {
            throw std::runtime_error("the launcher stopped answering");
        }
    }
    return runs;
}

// The helper's loop: reads a request, runs it, answers, until the request pipe closes. It handles
// one group at a time.
void Launcher::serve(int in, int out) {
    std::FILE* input = fdopen(in, "r");
    const auto readLine = [input](std::string& line) {
        line.clear();
        for (int c = std::fgetc(input); c != EOF && c != '\n'; c = std::fgetc(input)) {
            line += static_cast<char>(c);
        }
        // False once end of file was met, which ends the outer loop.
        return !std::feof(input);
    };
    std::string line;
    while (readLine(line)) {
        std::vector<Command> commands(std::stoul(line));
        for (Command& command : commands) {
            readLine(line);
            command.log = line;
            readLine(line);
            command.argv.resize(std::stoul(line));
            for (std::string& arg : command.argv) {
                readLine(arg);
            }
        }
        std::string reply;
        for (const ChildRun& run : runAll(commands)) {
            char text[96];
            std::snprintf(text, sizeof text, "%d %.6f %.6f %ld\n", run.status, run.seconds, run.cpuSeconds,
                          run.peakKiB);
            reply += text;
        }
        if (::write(out, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
            return;
        }
    }
}

double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // A pid without a stat file leaves the text empty, and the substr below then throws
    // std::out_of_range.
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which ends with the last ')': state is field 3, utime 14.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        // Fields 14 and 15 are user and system time in clock ticks: 250 and 50 at 100 ticks a
        // second make 3.0 seconds.
        if (i >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

ServerProcess::ServerProcess(const std::string& program, const std::string& db, const fs::path& outputDir,
                             const fs::path& log) {
    int lines[2];
    if (pipe2(lines, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = spawn({{program, "--db", db, "--listen", "127.0.0.1:0", "--output-dir", outputDir.string()}, log},
                 lines[1]);
    // With the parent's write end closed, a server that dies before printing a line ends the read
    // loop instead of hanging it.
    close(lines[1]);
    std::string first;
    char c = 0;
    while (::read(lines[0], &c, 1) == 1 && c != '\n') {
        first += c;
    }
    close(lines[0]); // later lines, if any, are of no interest
    const auto colon = first.rfind(':', first.find(" ("));
    if (first.find("serving") == std::string::npos || colon == std::string::npos) {
        ::kill(pid_, SIGKILL);
        // The destructor doesn't run when a constructor throws, so the child is reaped here.
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the server did not start: see " + log.string());
    }
    port_ = std::stoi(first.substr(colon + 1));
}

ServerProcess::~ServerProcess() {
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

SendfileServer::SendfileServer(const fs::path& folder, const fs::path& root) : folder_(folder) {
    fs::create_directories(folder_ / "temp");
    port_ = freeLoopbackPort();
    const std::string dir = folder_.string();
    // The temporary stream is closed at the end of this statement, so the configuration is
    // complete on disk before nginx reads it.
    std::ofstream(folder_ / "nginx.conf")
        << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
        << "error_log " << dir << "/error.log;\npid " << dir << "/nginx.pid;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
        << "  keepalive_requests 100000;\n  default_type application/json;\n"
        << "  client_body_temp_path " << dir << "/temp/body;\n  proxy_temp_path " << dir << "/temp/proxy;\n"
        << "  fastcgi_temp_path " << dir << "/temp/fastcgi;\n  uwsgi_temp_path " << dir << "/temp/uwsgi;\n"
        << "  scgi_temp_path " << dir << "/temp/scgi;\n"
        << "  server { listen 127.0.0.1:" << port_ << "; root " << root.string() << "; }\n}\n";
    // nginx returns once its master listens and has gone to the background.
    const std::string start =
        "/usr/sbin/nginx -q -p '" + dir + "' -c '" + dir + "/nginx.conf' >'" + dir + "/start.log' 2>&1";
    if (std::system(start.c_str()) != 0) {
        throw std::runtime_error("nginx did not start: see " + dir + "/start.log and " + dir + "/error.log");
    }
    // Read now: the folder may be gone by the time nginx is stopped.
    std::ifstream(folder_ / "nginx.pid") >> pid_;
}

SendfileServer::~SendfileServer() {
    // pid_ stays 0 if the pid file couldn't be read, and kill with 0 would signal the caller's own
    // process group.
    if (pid_ <= 0 || ::kill(pid_, SIGTERM) != 0) {
        return;
    }
    // The nginx master has detached and is no child of this process, so waitpid can't be used; it
    // is polled for at most 500 × 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && alive(pid_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string SendfileServer::url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
}

} // namespace dimesc::bench
