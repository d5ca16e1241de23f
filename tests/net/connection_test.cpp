/*
 * Runs TNetConnection and RpcServer against each other over real loopback sockets and checks what
 * a caller sees: values written back, error codes and texts, timeouts, compression and
 * reconnection. The Loopback fixture starts a server in its constructor but leaves the connection
 * closed, so a test can still change the port, timeout or callbacks before it opens it. Tests that
 * need a server with other settings, or none, build their own. Some go round the client and post
 * JSON-RPC bodies directly, to see the HTTP status, headers and ids. transportOptions() outlives a
 * single test, so a test that changes it has to put it back.
 */
#include "platform/codec/zstd_stream.h"
#include "platform/net/net_connection.h"
#include "platform/rpc_server/rpc_server.h"
#include "tests/net/scripted_server.h"
#include "tests/support/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace dimesc::data;
using namespace dimesc::net;
using ::testing::HasSubstr;

namespace {

// Methods are registered under this name, the connection sends it as its server name, and raw
// posts put it in the path after "/rpc/". The three must agree, or the reply is MethodNotFound.
const std::string Object = "Fis06200.rdmDimeSC";

// A port that nothing listens on: bound once to learn a free one, then released.
int closedPort() {
    // Port 0 lets the system choose, and listen returns the number chosen. The probe is destroyed
    // on return, so the number outlives the listener.
    RpcServer probe;
    return probe.listen("127.0.0.1", 0);
}

// A real server on a free loopback port with a few methods, and a connection to it.
class Loopback : public ::testing::Test {
  protected:
    Loopback() {
        // A count of -1 accepts any number of arguments: the tests call Echo with none, one, two
        // and seven. The whole list comes back as a single array value.
        server.addMethod(Object, "Echo", -1, [](std::vector<Variant>& args) { return Variant(args); });
        // Moves the window on, as the declaration paging does: by-reference arguments 2 and 3.
        server.addMethod(Object, "NextWindow", 3, [](std::vector<Variant>& args) {
            // Read before args[2] is overwritten, because both new bounds derive from the old end:
            // 50000 gives a start of 50001 and an end of 100000. The registered count of 3 has
            // been checked by then, so the handler indexes without looking at the size.
            const double end = args[2].asDouble();
            args[1] = end + 1;
            args[2] = end + 50000;
            args[0] = "continuação";
            return Variant("S");
        });
        // An ordinary exception reaches the client as ApplicationFailure with its what() text,
        // whereas the RpcError thrown by Chosen keeps the code it carries.
        server.addMethod(Object, "Fail", 0, [](std::vector<Variant>&) -> Variant {
            throw std::runtime_error("Mapa não bloqueado.");
        });
        server.addMethod(Object, "Chosen", 0, [](std::vector<Variant>&) -> Variant {
            throw RpcError(-32010, "Código escolhido.");
        });
        // listen comes first because it yields the port that the connection and the raw posts
        // need.
        port = server.listen("127.0.0.1", 0);
        server.start();
        connection.setServerName(Object);
        connection.setHost("127.0.0.1");
        connection.setPort(port);
    }

    // The raw JSON-RPC reply of the server to one body, as another client would see it.
    std::pair<int, Response> post(const std::string& body, const std::string& object = Object) {
        const auto reply = dimesc::testing::httpPost(port, "/rpc/" + object, body);
        if (!reply) {
            // ADD_FAILURE is used because the ASSERT macros return void and cannot stand in a
            // function with a result. The empty pair has status 0, so a caller that expects 200
            // fails as well.
            ADD_FAILURE() << "no reply";
            return {};
        }
        // The HTTP status is kept beside the decoded reply because JSON-RPC errors arrive with
        // status 200; neither tells the whole outcome alone.
        return {reply.status, decodeResponse(reply.body)};
    }

    // Declared before the connection, so it is destroyed after it: members go in reverse order.
    RpcServer server;
    int port = 0;
    TNetConnection connection{"netArqDig"};
};

} // namespace

TEST_F(Loopback, ByReferenceValuesAreWrittenBackInArgumentOrder) {
    connection.Open();
    ASSERT_TRUE(connection.Connected());
    // The third value is the old end of the window, which the handler reads. The first two are
    // only places for results, so their starting values do not matter.
    std::vector<Arg> args{Arg::ref(""), Arg::ref(0.0), Arg::ref(50000.0)};
    const Variant more = connection.AppServer().call("NextWindow", args);
    EXPECT_EQ(more, Variant("S"));
    EXPECT_EQ(args[0].value, Variant("continuação"));
    EXPECT_EQ(args[1].value, Variant(50001.0));
    EXPECT_EQ(args[2].value, Variant(100000.0));

    // The same args go out again with 100000 as the end, so the next window is 100001 to 150000.
    // This would fail if the write-back changed only a copy.
    connection.AppServer().call("NextWindow", args); // what the server left is what goes next
    EXPECT_EQ(args[1].value, Variant(100001.0));
    EXPECT_EQ(args[2].value, Variant(150000.0));
}

TEST_F(Loopback, ValuesOfEveryKindTravelBothWays) {
    connection.Open();
    // One value of each kind that has its own encoding, with an empty Variant and a two-row packet
    // among them. Echo returns its arguments as one array, so the reply must equal this whole
    // list.
    const VariantArray sent{
        "01",
        Date{2009, 3, 31},
        29,
        50000.0,
        true,
        Variant(),
        DataPacket{{{"DSREGARQMAG", FieldType::String, 4000}}, {{"linha 1"}, {"linha 2"}}}};
    std::vector<Arg> args;
    for (const auto& v : sent) {
        args.push_back(Arg::val(v));
    }
    EXPECT_EQ(connection.AppServer().call("Echo", args), Variant(sent));
    EXPECT_EQ(args[0].value, Variant("01")) << "by-value arguments are left alone";
}

TEST_F(Loopback, ServerFailuresArriveAsRemoteErrorsWithTheirText) {
    connection.Open();
    try {
        connection.AppServer().call("Fail");
        // FAIL returns from the test, so a call that wrongly succeeds cannot slip past the catch
        // block.
        FAIL() << "no error";
    } catch (const ERemoteError& e) {
        EXPECT_EQ(e.code(), rpc_code::ApplicationFailure);
        EXPECT_STREQ(e.what(), "Mapa não bloqueado.");
    }
    try {
        connection.AppServer().call("Chosen");
        FAIL() << "no error";
    } catch (const ERemoteError& e) {
        EXPECT_EQ(e.code(), -32010);
        EXPECT_STREQ(e.what(), "Código escolhido.");
    }
    EXPECT_EQ(connection.AppServer().call("Echo", {Arg::val(1)}), Variant(VariantArray{1}))
        << "the connection goes on after a failed call";
}

TEST_F(Loopback, CallOnAClosedConnectionIsRefused) {
    // Returns the text so that the same check serves before opening and after closing. If the call
    // goes through, "(no error)" makes the comparison fail.
    const auto refusedText = [&] {
        try {
            connection.AppServer().call("Echo");
        } catch (const ERemoteError& e) {
            EXPECT_EQ(e.code(), ERemoteError::NotConnected);
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(refusedText(), "Conexão com o servidor de aplicação não está aberta.");
    connection.setConnected(true);
    EXPECT_NO_THROW(connection.AppServer().call("Echo"));
    connection.setConnected(false);
    EXPECT_FALSE(connection.Connected());
    // After a deliberate close the message is the bare sentence. A reason is appended only when an
    // attempt to connect has failed, as ServerNotRunningIsKnownAtConnectTime checks.
    EXPECT_EQ(refusedText(), "Conexão com o servidor de aplicação não está aberta.");
}

TEST_F(Loopback, BeforeConnectRunsFirstAndMaySetTheAddress) {
    // Starting from a dead port proves the order: Open can succeed only if the callback has
    // replaced the port before the address is used.
    connection.setPort(closedPort());
    int calls = 0;
    connection.BeforeConnect = [&](TNetConnection& sender) {
        ++calls;
        sender.setPort(port);
    };
    connection.Open();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(connection.Connected());
    connection.Open(); // already open: nothing runs again
    EXPECT_EQ(calls, 1);
}

TEST(Connection, ServerNotRunningIsKnownAtConnectTime) {
    const int port = closedPort();
    TNetConnection connection;
    connection.setServerName(Object);
    connection.setHost("127.0.0.1");
    connection.setPort(port);

    const std::string where = "127.0.0.1:" + std::to_string(port);
    // The expected text is built in full, since it is compared whole: address, cause in brackets,
    // then the advice for that same host and port.
    const std::string failure = "Não foi possível conectar ao servidor de aplicação " + where +
                                " (conexão recusada: nada escuta nessa porta)." +
                                unreachableAdvice("127.0.0.1", port);

    // With exceptions off, Open fails quietly but the connection keeps the reason. The next call
    // reports NotConnected, with the closed-connection sentence followed by that reason.
    connection.setThrowException(false);
    EXPECT_NO_THROW(connection.Open());
    EXPECT_FALSE(connection.Connected());
    try {
        connection.AppServer().call("Echo");
        FAIL() << "no error";
    } catch (const ERemoteError& e) {
        EXPECT_EQ(e.code(), ERemoteError::NotConnected);
        EXPECT_EQ(std::string(e.what()), "Conexão com o servidor de aplicação não está aberta. " + failure)
            << "the call says why the connection is not open";
    }

    // The earlier failure left the connection closed, so Open tries again, and this time throws
    // the reason itself with ConnectFailed.
    connection.setThrowException(true);
    try {
        connection.Open();
        FAIL() << "no error";
    } catch (const ERemoteError& e) {
        EXPECT_EQ(e.code(), ERemoteError::ConnectFailed);
        EXPECT_EQ(std::string(e.what()), failure);
    }
    EXPECT_FALSE(connection.Connected());
}

// The advice names the settings that hold the address and the server's administrator; it offers to
// start a reference server only for an address on this machine.
TEST(Connection, UnreachableAdviceNamesTheSettingsAndOffersALocalServerOnlyForLoopback) {
    struct Case {
        std::string host;
        bool local;
    };
    const Case cases[] = {{"127.0.0.1", true},          {"127.10.0.2", true},    {"::1", true},
                          {"localhost", true},          {"192.168.0.10", false}, {"::ffff:10.0.0.1", false},
                          {"fiscal.escritorio", false}, {"128.0.0.1", false}};
    for (const Case& c : cases) {
        const std::string advice = unreachableAdvice(c.host, 8300);
        EXPECT_THAT(advice,
                    HasSubstr("Host e Port na seção [AppServer] do arquivo de configuração (dimesc.ini)"))
            << c.host;
        EXPECT_THAT(advice, HasSubstr("administrador do servidor")) << c.host;
        // Compares presence with c.local, so the command must appear for local hosts and must be
        // absent for the others.
        EXPECT_EQ(advice.find("dimesc-server --db dimesc.db --listen " + c.host + ":8300") !=
                      std::string::npos,
                  c.local)
            << c.host;
    }
}

// A listening socket whose connections the kernel completes and nobody ever answers.
class SilentListener {
  public:
    // The call fills fd_ and returns the port. Both default member values are set before this body
    // runs, so they do not overwrite the results.
    SilentListener() { port = dimesc::net::testing::listenOnLoopback(fd_); }
    ~SilentListener() { close(fd_); }
    int port = 0;

  private:
    int fd_ = -1;
};

// The TCP connection itself succeeds here, so the error shows that Open also waits for an answer
// from the server. That is why a silent peer counts as ConnectFailed and not as a failure of some
// later call.
TEST(Connection, ASilentServerFailsWithinTheTimeoutNamingTheAddress) {
    SilentListener silent;
    TNetConnection connection;
    connection.setServerName(Object);
    connection.setPort(silent.port);
    connection.ReadTimeoutSeconds = 1;
    const auto began = std::chrono::steady_clock::now();
    try {
        connection.Open();
        FAIL() << "no error";
    } catch (const ERemoteError& e) {
        EXPECT_EQ(e.code(), ERemoteError::ConnectFailed);
        EXPECT_THAT(e.what(), HasSubstr("127.0.0.1:" + std::to_string(silent.port) +
                                        " (o servidor aceitou a conexão, mas não respondeu em 1 s)"));
    }
    // The limit is far above the 1 s timeout, so a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30))
        << "not the old ten minutes";
}

TEST_F(Loopback, ACallWithoutAByteOfReplyWithinTheTimeoutFails) {
    // Shared with the handler, which may still be running when the test ends.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    // The handler waits up to 300 steps of 10 ms, at least 3 s, so the client's 1 s timeout runs
    // out first. Setting release ends the wait early, and the step limit ends it even if the test
    // leaves before that.
    server.addMethod(Object, "Stuck", 0, [release](std::vector<Variant>&) {
        for (int i = 0; i < 300 && !*release; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Variant("tarde");
    });
    connection.ReadTimeoutSeconds = 1;
    connection.Open();
    try {
        connection.AppServer().call("Stuck");
        FAIL() << "no error";
    } catch (const ERemoteError& e) {
        // The connection was already open, so the timeout is a TransportFailure, and the text
        // names the method as well as the address.
        EXPECT_EQ(e.code(), ERemoteError::TransportFailure);
        EXPECT_THAT(e.what(), HasSubstr("127.0.0.1:" + std::to_string(port) +
                                        " em Stuck (nenhum byte da resposta em 1 s)"));
    }
    *release = true;
}

TEST_F(Loopback, BadRequestsGetJsonRpcErrorsAndTheServerGoesOn) {
    struct Case {
        const char* name;
        std::string body;
        std::string object;
        int code;
        Variant id;
        const char* mentions;
    };
    // Each reply must carry the id of its request in the same type, so "six" stays a string. The
    // malformed body is the exception: it cannot be parsed, so its id is empty although a 3 stands
    // in the text. The last column is a piece of the message that points to the cause, such as the
    // expected count of 3 for NextWindow.
    const Case cases[] = {
        {"unknown object", R"({"jsonrpc":"2.0","id":1,"method":"Echo","params":[]})", "Outro.Objeto",
         rpc_code::MethodNotFound, 1, "Outro.Objeto"},
        {"unknown method", R"({"jsonrpc":"2.0","id":2,"method":"GetNada","params":[]})", Object,
         rpc_code::MethodNotFound, 2, "GetNada"},
        {"malformed JSON", R"({"jsonrpc":"2.0","id":3,"method":)", Object, rpc_code::ParseError, Variant(),
         "JSON"},
        {"not a request", R"({"jsonrpc":"2.0","id":4,"params":[]})", Object, rpc_code::InvalidRequest, 4,
         "method"},
        {"bad value", R"({"jsonrpc":"2.0","id":5,"method":"Echo","params":[{"$date":"2009-02-30"}]})", Object,
         rpc_code::InvalidParams, 5, "2009-02-30"},
        {"wrong argument count", R"({"jsonrpc":"2.0","id":"six","method":"NextWindow","params":[1]})", Object,
         rpc_code::InvalidParams, "six", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, reply] = post(c.body, c.object);
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(reply.isError);
        EXPECT_EQ(reply.errorCode, c.code);
        EXPECT_EQ(reply.id, c.id);
        EXPECT_THAT(reply.errorMessage, HasSubstr(c.mentions));
    }
    connection.Open();
    EXPECT_EQ(connection.AppServer().call("Echo", {Arg::val("ok")}), Variant(VariantArray{"ok"}));
}

TEST(Server, OversizedBodyIsAnErrorOnAConnectionThatGoesOn) {
    RpcServer server;
    server.setMaxBodyBytes(4096);
    server.addMethod(Object, "Echo", -1, [](std::vector<Variant>& args) { return Variant(args); });
    const int port = server.listen("127.0.0.1", 0);
    server.start();
    TNetConnection connection;
    connection.setServerName(Object);
    connection.setPort(port);
    connection.Open();

    try {
        // The 5000 characters alone exceed the limit of 4096, whatever the JSON around them adds.
        // The client must receive a JSON-RPC error naming the limit, not a broken connection.
        connection.AppServer().call("Echo", {Arg::val(std::string(5000, 'x'))});
        FAIL() << "no error";
    } catch (const ERemoteError& e) {
        EXPECT_EQ(e.code(), rpc_code::InvalidRequest);
        EXPECT_THAT(e.what(), HasSubstr("4096"));
    }
    EXPECT_EQ(connection.AppServer().call("Echo", {Arg::val("small")}), Variant(VariantArray{"small"}));
}

TEST(Server, ServesManyClientsAtOnceAndStopsWithIdleClientsConnected) {
    // Held by pointer so that the test can destroy the server while the clients are still
    // connected.
    auto server = std::make_unique<RpcServer>();
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    server->addMethod(Object, "Slow", 1, [&](std::vector<Variant>& args) {
        const int now = ++inside;
        int seen = most.load();
        // Raises most to now without a lock. A failed exchange reloads seen, so the loop ends once
        // now is stored or another thread has stored a value at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Holds the call until four clients are inside together (or gives up, failing below).
        for (int i = 0; i < 2000 && most.load() < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --inside;
        return args[0];
    });
    const int port = server->listen("127.0.0.1", 0);
    server->start();

    std::vector<std::unique_ptr<TNetConnection>> clients;
    // All connections are opened before any thread starts, so the threads have only the calls
    // themselves to overlap.
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<TNetConnection>());
        clients.back()->setServerName(Object);
        clients.back()->setPort(port);
        clients.back()->Open();
    }
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop goes on changing it; each thread uses its own
        // connection and expects its own number back.
        threads.emplace_back([&, i] {
            if (clients[i]->AppServer().call("Slow", {Arg::val(i)}) == Variant(i)) {
                ++answered;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(answered, 4);
    EXPECT_EQ(most, 4) << "the four calls ran at the same time";

    // The four keep-alive connections are idle and still open: stop must not wait for them.
    server.reset();
    // The kept connection is gone and a new one finds no listener, so the call has to end in an
    // error.
    EXPECT_THROW(clients[0]->AppServer().call("Slow", {Arg::val(0)}), ERemoteError);
    TNetConnection late;
    late.setPort(port);
    late.setThrowException(false);
    late.Open();
    EXPECT_FALSE(late.Connected()) << "nothing listens any more";
}

// A page like a declaration's: large, and repetitive enough to shrink.
DataPacket largePage() {
    DataPacket page{{{"DSREGARQMAG", FieldType::String, 4000}}, {}};
    // 3000 rows of over 200 bytes make more than 600,000 bytes. The row number keeps rows
    // distinct, so a lost or swapped one shows, and the accented ending puts multi-byte characters
    // throughout the data.
    for (int i = 0; i < 3000; ++i) {
        page.rows.push_back({std::to_string(i) + std::string(200, 'x') + "ção"});
    }
    return page;
}

TEST_F(Loopback, LargeRepliesAreDecodedWhileTheyArriveCallAfterCall) {
    // A copy, not a reference: the loop changes the shared options, and the last line restores
    // them for the tests that follow.
    const TransportOptions saved = transportOptions();
    const DataPacket page = largePage();
    for (const Compression compression : {Compression::None, Compression::Zstd}) {
        SCOPED_TRACE(static_cast<int>(compression));
        transportOptions().compression = compression;
        // Reopened in each round so that the connection starts under the compression just set.
        connection.Close();
        connection.Open();
        for (int call = 0; call < 3; ++call) {
            std::vector<Arg> args{Arg::val(page), Arg::ref(call)};
            EXPECT_EQ(connection.AppServer().call("Echo", args), Variant(VariantArray{page, call}));
            EXPECT_EQ(args[1].value, Variant(call));
            // A small call straight after a large one shows that nothing of the large reply is
            // left over to be read as the next.
            EXPECT_EQ(connection.AppServer().call("Echo", {Arg::val("small")}),
                      Variant(VariantArray{"small"}));
        }
    }
    transportOptions() = saved;
}

TEST_F(Loopback, TheServerCompressesALargeReplyOnlyForAClientThatAsks) {
    const std::string large = encodeRequest({1, "Echo", {Arg::val(largePage())}});
    const std::string small = encodeRequest({1, "Echo", {Arg::val("small")}});
    // Asks without Accept-Encoding, so the reply is plain. Echo gives the same answer to the same
    // body and id, which makes this the exact text that the other reply must match once decoded.
    const auto plainReply = [&](const std::string& body) {
        return dimesc::testing::httpPost(port, "/rpc/" + Object, body).body;
    };
    // The encoding name matches in any letter case and within a list, and q=0 refuses it. The last
    // row asks for zstd but sends a small request, whose reply stays plain.
    const struct {
        const char* acceptEncoding;
        bool largeRequest;
        bool compressed;
    } cases[] = {
        {"zstd", true, true},      {"gzip, ZSTD;q=0.5", true, true},
        {"zstd;q=0", true, false}, {"gzip, br", true, false},
        {"", true, false},         {"zstd", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acceptEncoding);
        const std::string& request = c.largeRequest ? large : small;
        dimesc::testing::HttpHeaders headers;
        // An empty entry means that the header is left out, not sent empty.
        if (*c.acceptEncoding != '\0') {
            headers.emplace_back("Accept-Encoding", c.acceptEncoding);
        }
        const auto reply = dimesc::testing::httpPost(port, "/rpc/" + Object, request, headers);
        ASSERT_EQ(reply.status, 200);
        const std::string expected = plainReply(request);
        if (!c.compressed) {
            EXPECT_EQ(reply.header("Content-Encoding"), "");
            EXPECT_EQ(reply.body, expected);
            continue;
        }
        EXPECT_EQ(reply.header("Content-Encoding"), "zstd");
        EXPECT_EQ(reply.header("Content-Length"), "") << "sent as it is compressed";
        // The long runs of x in each row shrink well, so a quarter of the plain size is an easy
        // bound that still shows real compression.
        EXPECT_LT(reply.body.size(), expected.size() / 4);
        std::string plain;
        ZstdDecoder decoder;
        // The decoder hands its output to the callback in pieces, so they are appended. finish
        // comes after the last write, to close the stream before the text is compared.
        decoder.write(reply.body.data(), reply.body.size(),
                      [&plain](const char* data, std::size_t size) { plain.append(data, size); });
        decoder.finish();
        EXPECT_EQ(plain, expected);
    }
}

TEST_F(Loopback, AConnectionTheServerDroppedIsMadeAgainForTheNextCall) {
    connection.Open();
    EXPECT_EQ(connection.AppServer().call("Echo", {Arg::val(1)}), Variant(VariantArray{1}));
    // Another server on the same port: the kept connection is dead, the call still goes through.
    server.stop();
    RpcServer again;
    again.addMethod(Object, "Echo", -1, [](std::vector<Variant>& args) { return Variant(args); });
    // The fixed port must be the old one, since the connection still points there. ASSERT stops
    // the test here if it cannot be had, as the call below would then prove nothing.
    ASSERT_EQ(again.listen("127.0.0.1", port), port);
    again.start();
    // The test does not reopen the connection: the call itself has to find the old one dead,
    // connect again and send the request.
    EXPECT_EQ(connection.AppServer().call("Echo", {Arg::val(2)}), Variant(VariantArray{2}));
}
