// The server's HTTP side under clients that are slow, idle, too many or too large.

#include "platform/net/net_connection.h"
#include "platform/rpc_server/rpc_server.h"
#include "tests/net/raw_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace dimesc::data;
using namespace dimesc::net;
using dimesc::net::testing::RawClient;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

const std::string Object = "Fis06200.rdmDimeSC";
// Ends after a header line without the blank line, so each user adds its own length or encoding
// header and then closes the head. Object must be defined above it, since initialization follows
// the order of definition.
const std::string CallHead =
    "POST /rpc/" + Object + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";

// The text goes into the JSON unescaped, so it must hold no quotes or backslashes. Content-Length
// counts bytes, which is what size() gives.
std::string echoRequest(const std::string& text) {
    const std::string body = R"({"jsonrpc":"2.0","id":7,"method":"Echo","params":[")" + text + R"("]})";
    return CallHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A server with small limits, so that each fault shows in a fraction of a second.
class HttpServerTest : public ::testing::Test {
  protected:
    HttpServerTest() {
        limits.maxBodyBytes = 4096;
        // The deadline covers a whole request, the idle limit a connection between requests. The
        // idle limit is kept much longer so that a cut after the deadline cannot be mistaken for
        // an idle close.
        limits.requestDeadline = 300ms;
        limits.idleTimeout = 10s;
        server.addMethod(Object, "Echo", -1, [](std::vector<Variant>& args) { return Variant(args); });
    }

    // Separate from the constructor so that a test can first change limits, add methods or set an
    // authenticator.
    void start() {
        server.setHttpLimits(limits);
        port = server.listen("127.0.0.1", 0);
        server.start();
    }

    // A normal client's call, as the module makes it.
    Variant echo(const std::string& text) {
        // Opens a new connection for each call, so it also proves that the server still takes new
        // clients. The 5 s read timeout turns a starved server into a failure instead of a hang.
        TNetConnection connection;
        connection.setServerName(Object);
        connection.setPort(port);
        connection.ReadTimeoutSeconds = 5;
        connection.Open();
        return connection.AppServer().call("Echo", {Arg::val(text)});
    }

    HttpLimits limits;
    RpcServer server;
    int port = 0;
};

TEST_F(HttpServerTest, AChunkedBodyOverTheLimitIsRefusedBeforeItEnds) {
    start();
    RawClient client(port);
    ASSERT_TRUE(client.send(CallHead + "Transfer-Encoding: chunked\r\n\r\n"));
    // Chunk sizes are hexadecimal: 400 is 1024 bytes. Four chunks just reach the 4096 limit and
    // the fifth passes it.
    const std::string chunk = "400\r\n" + std::string(1024, 'x') + "\r\n";
    for (int i = 0; i < 16; ++i) { // 16 KiB of a body that never ends
        // The result is ignored because the server may refuse and close before the last chunk is
        // sent.
        client.send(chunk);
    }
    // The reply must be read before closedWithin is asked, since that discards whatever bytes are
    // still unread.
    const std::string reply = client.readReply(2s);
    EXPECT_THAT(reply, HasSubstr("HTTP/1.1 200"));
    EXPECT_THAT(reply, HasSubstr("-32600"));
    EXPECT_THAT(reply, HasSubstr("4096"));
    EXPECT_TRUE(client.closedWithin(3s)) << "the rest of the body is not waited for";
    EXPECT_EQ(echo("depois"), Variant(VariantArray{"depois"}));
}

TEST_F(HttpServerTest, ATricklingClientIsCutOffAtTheDeadlineWhileOthersAreServed) {
    start();
    RawClient trickler(port);
    const std::string request = echoRequest("devagar");
    bool closed = false;
    // One byte every 20 ms: each byte is in time, the request as a whole is not (it would take 2 s).
    for (std::size_t i = 0; i < request.size() && i < 100 && !closed; ++i) {
        // closedWithin also sets the pace: it waits the 20 ms between bytes and notices a close
        // meanwhile. The 300 ms deadline falls after about 15 bytes, well inside the limit of 100.
        if (!trickler.send(request.substr(i, 1)) || trickler.closedWithin(20ms)) {
            closed = true;
        }
        // About 80 ms in, so the trickling request is still within its deadline while the other
        // client is served.
        if (i == 3) {
            EXPECT_EQ(echo("normal"), Variant(VariantArray{"normal"}))
                << "another client is served meanwhile";
        }
    }
    EXPECT_TRUE(closed || trickler.closedWithin(1s));
}

TEST_F(HttpServerTest, IdleAndTricklingConnectionsDoNotStarveANormalCall) {
    // This deadline and the fixture's idle limit, both 10 s, outlast the 5 s read timeout in echo,
    // so the call has to be served while the 264 other connections are still held.
    limits.requestDeadline = 10s;
    start();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(std::make_unique<RawClient>(port));
    }
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawClient>(port));
        held.back()->send(CallHead.substr(0, 10)); // a request begun and never finished
    }
    EXPECT_EQ(echo("atendido"), Variant(VariantArray{"atendido"}));
}

TEST_F(HttpServerTest, ASilentOrIdleKeepAliveConnectionIsClosedSoon) {
    limits.idleTimeout = 200ms;
    limits.firstHeadDeadline = 200ms;
    start();
    RawClient silent(port);
    EXPECT_TRUE(silent.closedWithin(3s)) << "no request head within its deadline";

    RawClient kept(port);
    ASSERT_TRUE(kept.send(echoRequest("um")));
    EXPECT_THAT(kept.readReply(2s), HasSubstr("\"um\""));
    EXPECT_TRUE(kept.closedWithin(3s)) << "after its reply, too";
}

// Connections that have been answered keep their slots: a new one waits for one of them to close.
TEST_F(HttpServerTest, PastTheConnectionBoundNewConnectionsWaitForAFreeSlot) {
    limits.maxConnections = 4;
    start();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(held.back()->send(echoRequest("antes")));
        ASSERT_THAT(held.back()->readReply(3s), HasSubstr("\"antes\""));
    }
    RawClient waiting(port); // the kernel queues it; the server does not take it yet
    ASSERT_TRUE(waiting.send(echoRequest("na fila")));
    EXPECT_EQ(waiting.readReply(300ms), "");
    held.pop_back();
    EXPECT_THAT(waiting.readReply(3s), HasSubstr("\"na fila\""));
}

TEST_F(HttpServerTest, RepeatedWrongCredentialsSlowDownTheirAddressOnly) {
    limits.failuresBeforeSlowdown = 2;
    server.setAuthenticator([](std::string_view authorization, const std::string&) {
        if (authorization == "Basic Ym9hOmJvYQ==") {
            return AuthResult::accepted("boa");
        }
        return AuthResult::refused();
    });
    start();
    const auto ask = [&](const char* source, const std::string& credentials) {
        RawClient client(port, source);
        std::string request = echoRequest("x");
        if (!credentials.empty()) {
            request.insert(request.find("\r\n") + 2, "Authorization: " + credentials + "\r\n");
        }
        client.send(request);
        return client.readReply(10s);
    };
    for (int i = 0; i < 2; ++i) {
        const std::string reply = ask("127.0.0.1", "Basic bWFsOm1hbA==");
        EXPECT_THAT(reply, HasSubstr("HTTP/1.1 401"));
        EXPECT_THAT(reply, HasSubstr("WWW-Authenticate: Basic realm=\"dimesc\""));
    }
    const auto began = std::chrono::steady_clock::now();
    auto slowed = std::async(std::launch::async, [&] { return ask("127.0.0.1", "Basic bWFsOm1hbA=="); });
    std::this_thread::sleep_for(50ms);
    EXPECT_THAT(ask("127.0.0.2", "Basic Ym9hOmJvYQ=="), HasSubstr("\"x\""))
        << "another address is not slowed";
    EXPECT_EQ(slowed.wait_for(0ms), std::future_status::timeout) << "the other address was answered first";
    EXPECT_THAT(slowed.get(), HasSubstr("HTTP/1.1 401"));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms);
}

// Large bodies share one allowance: past it a body is not read until another call is done with its own.
TEST_F(HttpServerTest, ALargeBodyPastTheSharedAllowanceWaitsWhileSmallCallsGoOn) {
    // Each body of about 40 KiB is within the limit for one body, but two need about 80 KiB of the
    // 64 KiB allowance. The echo body is under the 1 KiB small size and does not have to wait. The
    // longer deadline keeps the waiting request from being cut off.
    limits.maxBodyBytes = 64 << 10;
    limits.maxBodyBytesInFlight = 64 << 10;
    limits.smallBodyBytes = 1 << 10;
    limits.requestDeadline = 10s;
    std::atomic<int> entered{0};
    std::promise<void> first;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.addMethod(Object, "Hold", -1, [&](std::vector<Variant>&) {
        // Only the first entry sets the promise, because setting it twice throws. Both calls wait
        // on the same shared future.
        if (++entered == 1) {
            first.set_value();
        }
        released.wait();
        return Variant("ok");
    });
    start();
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"Hold","params":[")" + std::string(40 << 10, 'x') + R"("]})";
    const std::string large = CallHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    RawClient holder(port);
    ASSERT_TRUE(holder.send(large));
    // Makes sure the first call holds the allowance before the second body is sent.
    first.get_future().wait();
    RawClient waiting(port);
    ASSERT_TRUE(waiting.send(large));
    EXPECT_EQ(echo("pequena"), Variant(VariantArray{"pequena"}));
    EXPECT_EQ(entered, 1) << "the second large body was read while the first held the allowance";
    // Lets the first call finish, which returns its share; the second is then read and passes
    // straight through the already released wait.
    release.set_value();
    EXPECT_THAT(holder.readReply(5s), HasSubstr("HTTP/1.1 200"));
    EXPECT_THAT(waiting.readReply(5s), HasSubstr("HTTP/1.1 200"));
    EXPECT_EQ(entered, 2);
}

TEST_F(HttpServerTest, StopAnswersTheCallInFlightInFull) {
    std::promise<void> entered;
    server.addMethod(Object, "Slow", 0, [&](std::vector<Variant>&) {
        entered.set_value();
        std::this_thread::sleep_for(300ms);
        return Variant(std::string(100000, 'z'));
    });
    start();
    TNetConnection connection;
    connection.setServerName(Object);
    connection.setPort(port);
    connection.Open();
    auto reply = std::async(std::launch::async, [&] { return connection.AppServer().call("Slow"); });
    // stop must come while the handler is running; its 300 ms sleep leaves time for that.
    entered.get_future().wait();
    server.stop();
    EXPECT_EQ(reply.get(), Variant(std::string(100000, 'z')));
    // The braces matter: with parentheses the statement would declare a variable named port
    // instead of connecting.
    EXPECT_THROW(RawClient{port}, std::runtime_error) << "nothing listens after stop";
}

TEST(HttpListen, AnAddressInUseIsAnErrorNamingIt) {
    RpcServer first;
    const int port = first.listen("127.0.0.1", 0);
    first.start();
    RpcServer second;
    try {
        // The error comes from listen itself, so a busy port is known before start is called.
        second.listen("127.0.0.1", port);
        FAIL() << "a second server took a busy port";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("127.0.0.1:" + std::to_string(port)));
        EXPECT_THAT(e.what(), HasSubstr("address already in use"));
    }
}

} // namespace

TEST_F(HttpServerTest, ARequestPathThatIsNotUtf8IsNotFound) {
    start();
    for (const std::string method : {"POST", "GET"}) {
        RawClient client(port);
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"Echo","params":[]})";
        client.send(method + " /rpc/Fis\xff\xfe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_THAT(client.readReply(3s), HasSubstr("HTTP/1.1 404")) << method;
    }
    EXPECT_EQ(echo("depois"), Variant(VariantArray{"depois"}));
}

// An open route answers without credentials and leaves no trace: no log line, no failed login.
TEST_F(HttpServerTest, AnOpenRouteIsServedWithoutCredentialsOutsideTheLogAndTheThrottle) {
    limits.failuresBeforeSlowdown = 1;
    std::vector<std::string> lines;
    std::mutex linesMutex;
    server.setLog([&](const std::string& line) {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    });
    server.setAuthenticator([](std::string_view, const std::string&) { return AuthResult::refused(); });
    server.addOpenRoute("/health", [](const HttpRequest&) {
        HttpReply reply;
        reply.body = WireText(std::string("ok\n"));
        reply.headers.emplace_back("Content-Type", "text/plain");
        return reply;
    });
    start();
    for (const std::string target : {"/health", "/health?detalhe=1", "/health", "/health"}) {
        RawClient client(port);
        client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string reply = client.readReply(3s);
        EXPECT_THAT(reply, HasSubstr("HTTP/1.1 200")) << target;
        EXPECT_THAT(reply, HasSubstr("Content-Type: text/plain")) << target;
        EXPECT_THAT(reply, HasSubstr("\r\n\r\nok\n")) << target;
    }
    RawClient other(port);
    other.send("POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_THAT(other.readReply(3s), HasSubstr("HTTP/1.1 401")) << "only GET is open";
    server.stop(); // a line is written after its reply: all are in once the server has stopped
    std::lock_guard lock(linesMutex);
    ASSERT_EQ(lines.size(), 1u) << "the refused POST alone: " << ::testing::PrintToString(lines);
    EXPECT_THAT(lines.front(), HasSubstr("HTTP 401"));
}
