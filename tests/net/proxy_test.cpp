// The server behind a real reverse proxy (Debian's haproxy on loopback): in HTTP mode with
// X-Forwarded-For, and as a TLS passthrough that sends a PROXY v2 header. The proxy connects from
// 127.0.0.20, the only trusted address; clients come from other loopback addresses.

#include "platform/rpc_server/rpc_server.h"
#include "tests/net/raw_client.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace dimesc::data;
using namespace dimesc::net;
using dimesc::net::testing::RawClient;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

namespace {

const std::string Object = "Fis06200.rdmDimeSC";
const std::string Good = "Basic Ym9hOmJvYQ=="; // boa:boa
const char* const ProxySource = "127.0.0.20";

std::string echoRequest(const std::string& authorization, const std::string& extraHeaders = {}) {
    const std::string body = R"({"jsonrpc":"2.0","id":7,"method":"Echo","params":["x"]})";
    return "POST /rpc/" + Object + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           (authorization.empty() ? "" : "Authorization: " + authorization + "\r\n") + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// "Basic ..." for a user whose password is always wrong.
std::string wrongFor(const std::string& user) {
    static const char* const Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string text = user + ":errada";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const auto at = [&](std::size_t k) {
            return k < text.size() ? static_cast<unsigned char>(text[k]) : 0U;
        };
        const unsigned bits = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += Alphabet[(bits >> 18) & 63];
        out += Alphabet[(bits >> 12) & 63];
        out += i + 1 < text.size() ? Alphabet[(bits >> 6) & 63] : '=';
        out += i + 2 < text.size() ? Alphabet[bits & 63] : '=';
    }
    return "Basic " + out;
}

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::array<char, 4096> chunk{};
    while (pipe != nullptr && std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        text += chunk.data();
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return text;
}

// haproxy in the foreground for the test's length, stopped by its own process id.
class Haproxy {
  public:
    Haproxy(const dimesc::testing::TempDir& dir, const std::string& config) : port_(freePort()) {
        const std::string file = (dir / "haproxy.cfg").string();
        std::ofstream(file) << "defaults\n  timeout connect 5s\n  timeout client 30s\n  timeout server 30s\n"
                            << "frontend in\n  bind 127.0.0.1:" << port_ << "\n"
                            << config << "\n";
        pid_ = fork();
        if (pid_ == 0) {
            // Debian puts it in /usr/sbin, which a test's PATH may lack.
            execlp("haproxy", "haproxy", "-db", "-q", "-f", file.c_str(), static_cast<char*>(nullptr));
            execl("/usr/sbin/haproxy", "haproxy", "-db", "-q", "-f", file.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !listening(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
    }
    Haproxy(const Haproxy&) = delete;
    Haproxy& operator=(const Haproxy&) = delete;
    ~Haproxy() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

  private:
    bool listening() const {
        try {
            RawClient probe(port_);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    int port_;
    pid_t pid_ = -1;
};

class ProxyTest : public ::testing::Test {
  protected:
    ProxyTest() {
        server.addMethod(Object, "Echo", -1, [](std::vector<Variant>& args) { return Variant(args); });
        server.setLog([this](const std::string& line) {
            std::lock_guard lock(mutex);
            log += line + "\n";
        });
        server.setAuthenticator([](std::string_view authorization, const std::string&) {
            return authorization == Good ? AuthResult::accepted("boa") : AuthResult::refused();
        });
    }

    void start(bool proxyProtocol) {
        server.setHttpLimits(limits);
        server.setProxies(HttpProxies{{ProxySource}, proxyProtocol});
        port = server.listen("127.0.0.1", 0);
        server.start();
    }

    std::string backend(const std::string& options) const {
        return "  default_backend out\nbackend out\n" + options +
               "\n  server app 127.0.0.1:" + std::to_string(port) + " source " + ProxySource;
    }

    std::string ask(int to, const char* source, const std::string& request) {
        RawClient client(to, source);
        client.send(request);
        return client.readReply(10s);
    }

    // The log once it holds `expected` (a line is written just after its reply), or as it stands.
    std::string logged(const std::string& expected = "HTTP 200") {
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard lock(mutex);
                if (log.find(expected) != std::string::npos) {
                    return log;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        std::lock_guard lock(mutex);
        return log;
    }

    dimesc::testing::TempDir dir;
    std::mutex mutex; // the log's, declared before the server that writes it
    std::string log;
    HttpLimits limits;
    RpcServer server;
    int port = 0;
};

TEST_F(ProxyTest, BehindAnHttpProxyTheLogAndTheThrottleNameTheClient) {
    limits.failuresBeforeSlowdown = 2;
    start(false);
    const Haproxy proxy(dir,
                        "  mode http\n" + backend("  mode http\n  option forwardfor\n  http-reuse always"));
    ASSERT_THAT(ask(proxy.port(), "127.0.0.7", echoRequest(Good)), HasSubstr("\"x\""));
    EXPECT_THAT(logged("127.0.0.7 user"), HasSubstr("127.0.0.7 user=boa Echo ok HTTP 200"));
    EXPECT_THAT(logged(), Not(HasSubstr(ProxySource)));

    // Two failures of 127.0.0.7 under two names: its next check waits, while 127.0.0.8 behind the
    // same proxy does not.
    for (const char* name : {"um", "dois"}) {
        EXPECT_THAT(ask(proxy.port(), "127.0.0.7", echoRequest(wrongFor(name))), HasSubstr("HTTP/1.1 401"));
    }
    auto slowed = std::async(std::launch::async,
                             [&] { return ask(proxy.port(), "127.0.0.7", echoRequest(wrongFor("tres"))); });
    std::this_thread::sleep_for(100ms);
    EXPECT_THAT(ask(proxy.port(), "127.0.0.8", echoRequest(wrongFor("quatro"))), HasSubstr("HTTP/1.1 401"));
    EXPECT_EQ(slowed.wait_for(0ms), std::future_status::timeout) << "127.0.0.7's check went first";
    EXPECT_THAT(slowed.get(), HasSubstr("HTTP/1.1 401"));
}

TEST_F(ProxyTest, AnotherPeerCannotNameAClient) {
    start(true);
    ASSERT_THAT(ask(port, "127.0.0.9", echoRequest(Good, "X-Forwarded-For: 10.1.2.3\r\n")),
                HasSubstr("\"x\""));
    EXPECT_THAT(ask(port, "127.0.0.9", "PROXY TCP4 10.1.2.4 127.0.0.1 1111 2222\r\n" + echoRequest(Good)),
                HasSubstr("HTTP/1.1 400"));
    EXPECT_THAT(logged("HTTP 400"), HasSubstr("127.0.0.9:"));
    EXPECT_THAT(logged(), Not(HasSubstr("10.1.2.")));

    RawClient unannounced(port, ProxySource); // trusted, but without its PROXY header
    unannounced.send(echoRequest(Good));
    EXPECT_THAT(unannounced.readReply(5s), Not(HasSubstr("HTTP/1.1")));
}

// Behind a PROXY header the bytes are the client's own: a forwarded-for it writes names nobody.
TEST_F(ProxyTest, AClientBehindAProxyHeaderCannotNameItselfWithForwardedFor) {
    start(true);
    const std::string header = "PROXY TCP4 10.1.2.4 127.0.0.1 1111 2222\r\n";
    const std::string forged = "X-Forwarded-For: 10.9.9.9\r\n";
    EXPECT_THAT(ask(port, ProxySource, header + echoRequest(Good, forged)), HasSubstr("\"x\""));
    EXPECT_THAT(ask(port, ProxySource, header + echoRequest(wrongFor("ana"), forged)),
                HasSubstr("HTTP/1.1 401"));
    EXPECT_THAT(logged("10.1.2.4:1111 user=boa"), HasSubstr("10.1.2.4:1111 user=boa Echo ok HTTP 200"));
    EXPECT_THAT(logged("HTTP 401"), HasSubstr("10.1.2.4:1111 - - unauthorized HTTP 401"));
    EXPECT_THAT(logged(), Not(HasSubstr("10.9.9.9")));
}

TEST_F(ProxyTest, ATlsPassthroughWithProxyV2NamesTheClient) {
    output("cd " + dir.path().string() +
           " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem"
           " -out cert.pem -days 2 -subj /CN=127.0.0.1");
    server.setTls(HttpTls{(dir / "cert.pem").string(), (dir / "key.pem").string()});
    start(true);
    const Haproxy proxy(dir, "  mode tcp\n" + backend("  mode tcp") + " send-proxy-v2");
    const std::string request = (dir / "request.txt").string();
    std::ofstream(request) << echoRequest(Good, "Connection: close\r\n");
    const std::string said = output("timeout 10 openssl s_client -quiet -ign_eof -connect 127.0.0.1:" +
                                    std::to_string(proxy.port()) + " < " + request);
    EXPECT_THAT(said, HasSubstr("\"x\""));
    EXPECT_THAT(logged(), HasSubstr("127.0.0.1:"));
    EXPECT_THAT(logged(), HasSubstr("user=boa Echo ok HTTP 200"));
    EXPECT_THAT(logged(), Not(HasSubstr(ProxySource)));
}

} // namespace
