// The HTTP side against clients that try to stop the others: idle sockets by the hundred, wrong
// passwords that keep the checks busy, guesses at one account from many addresses. Several loopback
// addresses stand for distinct client machines.

#include "platform/net/net_connection.h"
#include "platform/rpc_server/rpc_server.h"
#include "tests/net/raw_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

using namespace dimesc::data;
using namespace dimesc::net;
using dimesc::net::testing::RawClient;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

const std::string Object = "Fis06200.rdmDimeSC";
const std::string Good = "Basic Ym9hOmJvYQ==";  // boa:boa
const std::string Wrong = "Basic Ym9hOm1hbA=="; // boa:mal

std::string echoRequest(const std::string& text, const std::string& authorization = {}) {
    const std::string body = R"({"jsonrpc":"2.0","id":7,"method":"Echo","params":[")" + text + R"("]})";
    return "POST /rpc/" + Object + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           (authorization.empty() ? "" : "Authorization: " + authorization + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class HttpAttackTest : public ::testing::Test {
  protected:
    HttpAttackTest() {
        limits.idleTimeout = 10s;
        server.addMethod(Object, "Echo", -1, [](std::vector<Variant>& args) { return Variant(args); });
    }

    void start() {
        server.setHttpLimits(limits);
        port = server.listen("127.0.0.1", 0);
        server.start();
    }

    std::unique_ptr<RawClient> silent(const char* source) {
        return std::make_unique<RawClient>(port, source);
    }

    std::string ask(const char* source, const std::string& authorization = {}) {
        RawClient client(port, source);
        client.send(echoRequest("x", authorization));
        return client.readReply(10s);
    }

    HttpLimits limits;
    RpcServer server;
    int port = 0;
};

TEST_F(HttpAttackTest, PastItsBoundAnAddressLosesItsOldestSilentConnection) {
    limits.maxWaitingPerAddress = 4;
    start();
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(silent("127.0.0.2"));
    }
    const auto other = silent("127.0.0.3");
    idle.push_back(silent("127.0.0.2"));
    EXPECT_TRUE(idle.front()->closedWithin(3s)) << "the oldest of that address";
    EXPECT_FALSE(idle[1]->closedWithin(100ms));
    EXPECT_FALSE(other->closedWithin(100ms)) << "another address keeps its own";
    EXPECT_THAT(ask("127.0.0.2"), HasSubstr("\"x\"")) << "and a real request from that address is served";
}

TEST_F(HttpAttackTest, WhenEverySlotIsTakenANewConnectionClosesTheOldestSilentOne) {
    limits.maxConnections = 6;
    start();
    RawClient answered(port, "127.0.0.4");
    ASSERT_TRUE(answered.send(echoRequest("antes")));
    ASSERT_THAT(answered.readReply(3s), HasSubstr("\"antes\""));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(silent(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
    }
    EXPECT_THAT(ask("127.0.0.5"), HasSubstr("\"x\"")) << "served though every slot was taken";
    EXPECT_TRUE(idle.front()->closedWithin(3s)) << "the oldest silent connection, of any address";
    ASSERT_TRUE(answered.send(echoRequest("depois")));
    EXPECT_THAT(answered.readReply(3s), HasSubstr("\"depois\"")) << "an answered connection keeps its slot";
}

TEST_F(HttpAttackTest, HonestCallsAreServedWhileHundredsOfSilentConnectionsComeFromOneAddressOrMany) {
    limits.maxConnections = 256;
    start();
    for (const int addresses : {1, 16}) {
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 600; ++i) {
            idle.push_back(silent(("127.0.1." + std::to_string(1 + i % addresses)).c_str()));
        }
        TNetConnection connection;
        connection.setServerName(Object);
        connection.setPort(port);
        connection.ReadTimeoutSeconds = 5;
        connection.Open();
        EXPECT_EQ(connection.AppServer().call("Echo", {Arg::val("atendido")}),
                  Variant(VariantArray{"atendido"}))
            << addresses << " addresses";
    }
}

// Password checks that never end occupy every check thread and queue behind them; a request whose
// credentials are known is still served, as the workers never wait for a check.
TEST_F(HttpAttackTest, AVerifiedRequestNeverWaitsForAPasswordCheck) {
    limits.workerThreads = 2;
    limits.failuresBeforeSlowdown = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> checking{0};
    RpcServer::Authenticator authenticator;
    authenticator.known = [](std::string_view authorization,
                             const std::string&) -> std::optional<AuthResult> {
        if (authorization == Good) {
            return AuthResult::accepted("boa");
        }
        return std::nullopt;
    };
    authenticator.verify = [&](std::string_view, const std::string&) {
        ++checking;
        released.wait();
        return AuthResult::refused("boa");
    };
    server.setAuthenticator(authenticator);
    start();
    std::vector<std::unique_ptr<RawClient>> guessing;
    for (int i = 0; i < 8; ++i) {
        guessing.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
        guessing.back()->send(echoRequest("x", Wrong));
    }
    while (checking < 2) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_THAT(ask("127.0.0.3", Good), HasSubstr("\"x\""));
    release.set_value();
    for (const auto& client : guessing) {
        EXPECT_THAT(client->readReply(5s), HasSubstr("HTTP/1.1 401"));
    }
    EXPECT_EQ(checking, 8) << "every check ran, two at a time";
    server.stop(); // before the promise its checks wait on goes
}

// Both check threads are busy with guesses at boa and more of them wait; a first login of bia, from
// another address, takes the first thread that comes free instead of queueing behind the guesses.
TEST_F(HttpAttackTest, AFirstLoginGoesAheadOfTheGuessesWaitingForACheck) {
    limits.failuresBeforeSlowdown = 100;          // failures are counted, no turn is waited for
    const std::string Bia = "Basic YmlhOmJpYQ=="; // bia:bia
    std::counting_semaphore<1000> permits(1);
    std::atomic<int> checking{0};
    server.setAuthenticator([&](std::string_view authorization, const std::string&) {
        if (authorization == Bia) {
            return AuthResult::accepted("bia");
        }
        ++checking;
        permits.acquire();
        return AuthResult::refused();
    });
    start();
    EXPECT_THAT(ask("127.0.0.2", Wrong), HasSubstr("HTTP/1.1 401")) << "boa and 127.0.0.2 have failed";
    std::vector<std::unique_ptr<RawClient>> guessing;
    for (int i = 0; i < 8; ++i) {
        guessing.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
        guessing.back()->send(echoRequest("x", Wrong));
    }
    while (checking < 3) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms); // the other guesses reach the queue
    auto login = std::async(std::launch::async, [&] { return ask("127.0.0.3", Bia); });
    std::this_thread::sleep_for(200ms); // and the login after them
    permits.release();                  // one guess ends; its thread is free for one more check
    EXPECT_EQ(login.wait_for(8s), std::future_status::ready) << "the login waited behind the guesses";
    permits.release(100);
    for (const auto& client : guessing) {
        EXPECT_THAT(client->readReply(5s), HasSubstr("HTTP/1.1 401"));
    }
    EXPECT_THAT(login.get(), HasSubstr("\"x\""));
    server.stop();
}

TEST_F(HttpAttackTest, ACheckThatCannotBeMadeIsUnavailableAndNoFailedLogin) {
    limits.failuresBeforeSlowdown = 1;
    server.setAuthenticator([](std::string_view, const std::string&) {
        return AuthResult::unavailable("banco de dados fora do ar");
    });
    start();
    for (int i = 0; i < 3; ++i) {
        const std::string reply = ask("127.0.0.2", Good);
        EXPECT_THAT(reply, HasSubstr("HTTP/1.1 503"));
        EXPECT_THAT(reply, HasSubstr("Retry-After: "));
        EXPECT_THAT(reply, HasSubstr("-32000"));
        EXPECT_THAT(reply, HasSubstr("Servidor indisponível: banco de dados fora do ar"));
    }
}

// One account guessed from five addresses at once: past the free failures its checks take turns, while
// another user at the same addresses goes on.
TEST_F(HttpAttackTest, GuessesAtOneNameWaitWhateverTheAddressAndOthersDoNot) {
    limits.failuresBeforeSlowdown = 2;
    std::mutex mutex;
    std::vector<std::string> order;
    server.setAuthenticator([&](std::string_view authorization, const std::string&) {
        std::lock_guard lock(mutex);
        order.emplace_back(authorization);
        return authorization == "Basic YmlhOmJpYQ==" ? AuthResult::accepted("bia") : AuthResult::refused();
    });
    start();
    EXPECT_THAT(ask("127.0.0.2", Wrong), HasSubstr("HTTP/1.1 401"));
    EXPECT_THAT(ask("127.0.0.3", Wrong), HasSubstr("HTTP/1.1 401"));
    std::vector<std::future<std::string>> guesses;
    for (const char* source : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
        guesses.push_back(std::async(std::launch::async, [&, source] { return ask(source, Wrong); }));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_THAT(ask("127.0.0.4", "Basic YmlhOmJpYQ=="), HasSubstr("\"x\"")) << "bia:bia is not slowed";
    for (auto& guess : guesses) {
        EXPECT_EQ(guess.wait_for(0ms), std::future_status::timeout) << "a guess at boa went before bia";
    }
    for (auto& guess : guesses) {
        EXPECT_THAT(guess.get(), HasSubstr("HTTP/1.1 401"));
    }
    server.stop();
    EXPECT_EQ(order.size(), 6U);
}

} // namespace
