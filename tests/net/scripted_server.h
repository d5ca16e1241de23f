#pragma once
// An HTTP server on loopback that answers every request with bytes a test wrote, for what the real server
// never does: a corrupt compressed body, an unknown encoding, a reply cut off by a close, a slow reader.
// It keeps the head of each request it read, so a test can see what the client asked for.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dimesc::net::testing {

// A socket listening on a free loopback port (127.0.0.1, or ::1), into `fd`; returns the port.
// `receiveBuffer` (bytes, 0: the system's) is inherited by the connections it accepts.
inline int listenOnLoopback(int& fd, bool ipv6 = false, int receiveBuffer = 0) {
    fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (ipv6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        size = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof v4;
    }
    if (fd >= 0 && receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot listen");
    }
    return ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                      : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

struct ScriptOptions {
    bool ipv6 = false; // listens on ::1
    // After replying to a head for which this says so, the server closes the connection.
    std::function<bool(const std::string& head)> closeAfter;
    // A slow reader of request bodies, for the first `slowBytes` of each connection: a small receive
    // buffer, and this pause before each read of a body.
    std::chrono::milliseconds readPause{0};
    std::size_t slowBytes = 0;
};

class ScriptedServer {
  public:
    // `reply` gives the whole reply (status line, headers and body) to a request's head.
    explicit ScriptedServer(std::function<std::string(const std::string& head)> reply,
                            ScriptOptions options = {})
        : reply_(std::move(reply)), options_(std::move(options)) {
        port = listenOnLoopback(fd_, options_.ipv6, options_.slowBytes > 0 ? 16 * 1024 : 0);
        thread_ = std::thread([this] { serve(); });
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }

    int port = 0;

  private:
    // Waits a little for `fd` to be readable, so that the loops see stop_ often.
    bool readable(int fd) const {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 20) == 1;
    }

    void serve() {
        while (!stop_) {
            if (!readable(fd_)) {
                continue;
            }
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                received_ = 0;
                converse(client);
                ::close(client);
            }
        }
    }

    // Answers the requests of one connection until the client closes it.
    void converse(int client) {
        std::string in;
        while (!stop_) {
            const std::size_t end = in.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::string head = in.substr(0, end + 4);
                const std::size_t length = contentLength(head);
                if (in.size() < head.size() + length) {
                    if (!pauseInBody() || !receive(client, in)) {
                        return;
                    }
                    continue;
                }
                in.erase(0, head.size() + length);
                {
                    std::lock_guard lock(mutex_);
                    heads_.push_back(head);
                }
                const std::string out = reply_(head);
                if (::send(client, out.data(), out.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(out.size()) ||
                    (options_.closeAfter && options_.closeAfter(head))) {
                    return;
                }
                continue;
            }
            if (!receive(client, in)) {
                return;
            }
        }
    }

    // Whether to go on reading a body, after the pause of a slow reader.
    bool pauseInBody() {
        if (received_ < options_.slowBytes) {
            std::this_thread::sleep_for(options_.readPause);
        }
        return !stop_;
    }

    bool receive(int client, std::string& in) {
        while (!readable(client)) {
            if (stop_) {
                return false;
            }
        }
        char buffer[4096];
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return false;
        }
        in.append(buffer, static_cast<std::size_t>(got));
        received_ += static_cast<std::size_t>(got);
        return true;
    }

    static std::size_t contentLength(const std::string& head) {
        const std::size_t at = head.find("Content-Length: ");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    }

    std::function<std::string(const std::string&)> reply_;
    ScriptOptions options_;
    int fd_ = -1;
    std::size_t received_ = 0; // of the connection served
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

} // namespace dimesc::net::testing
