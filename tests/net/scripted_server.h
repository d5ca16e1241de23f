#pragma once
// An HTTP server on loopback that answers every request with bytes a test wrote, for replies the real
// server never sends: a corrupt compressed body, an unknown encoding. It keeps the head of each request
// it read, so a test can see what the client asked for.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dimesc::net::testing {

// A socket listening on a free loopback port, into `fd`; returns the port.
inline int listenOnLoopback(int& fd) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot listen");
    }
    return ntohs(address.sin_port);
}

class ScriptedServer {
  public:
    // `reply` gives the whole reply (status line, headers and body) to a request's head.
    explicit ScriptedServer(std::function<std::string(const std::string& head)> reply)
        : reply_(std::move(reply)) {
        port = listenOnLoopback(fd_);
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
                    if (!receive(client, in)) {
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
                    static_cast<ssize_t>(out.size())) {
                    return;
                }
                continue;
            }
            if (!receive(client, in)) {
                return;
            }
        }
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
        return true;
    }

    static std::size_t contentLength(const std::string& head) {
        const std::size_t at = head.find("Content-Length: ");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    }

    std::function<std::string(const std::string&)> reply_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

} // namespace dimesc::net::testing
