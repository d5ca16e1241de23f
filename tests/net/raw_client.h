#pragma once
// A bare TCP client on loopback, for the clients the HTTP library will not be: one that trickles, one
// that sends nothing, one that sends a chunked body without end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dimesc::net::testing {

class RawClient {
  public:
    // Connects from `source` (another loopback address stands for another client machine).
    explicit RawClient(int port, const char* source = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { ::close(fd_); }

    // False once the peer has closed (or reset) the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // True when the server closed the connection within `wait` (unread reply bytes are skipped).
    bool closedWithin(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count()) + 1) != 1) {
                return false;
            }
            char scratch[4096];
            if (recv(fd_, scratch, sizeof scratch, 0) <= 0) {
                return true;
            }
        }
        return false;
    }

    // What arrives within `wait`, up to the end of one HTTP reply with a Content-Length, or the close.
    std::string readReply(std::chrono::milliseconds wait) {
        std::string reply;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!replyComplete(reply)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
                break;
            }
            char scratch[4096];
            const ssize_t got = recv(fd_, scratch, sizeof scratch, 0);
            if (got <= 0) {
                break;
            }
            reply.append(scratch, static_cast<std::size_t>(got));
        }
        return reply;
    }

  private:
    static bool replyComplete(const std::string& reply) {
        const auto headerEnd = reply.find("\r\n\r\n");
        if (headerEnd == std::string::npos) {
            return false;
        }
        const auto length = reply.find("Content-Length: ");
        if (length == std::string::npos || length > headerEnd) {
            return true;
        }
        return reply.size() >= headerEnd + 4 + std::stoul(reply.substr(length + 16));
    }

    int fd_ = -1;
};

} // namespace dimesc::net::testing
