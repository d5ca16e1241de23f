// The connection against a scripted server, for what the real server never does: replies with a corrupt
// or unknown encoding, cut off by a close, a reader that takes a request slowly or not at all.

#include "platform/codec/zstd_stream.h"
#include "platform/net/net_connection.h"
#include "tests/net/scripted_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

using namespace dimesc::data;
using namespace dimesc::net;
using ::testing::HasSubstr;

namespace {

const std::string Object = "Fis06200.rdmDimeSC";

// A reply of a JSON-RPC call, with these head lines and this body.
std::string httpReply(const std::string& headLines, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + headLines + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

std::string compressed(const std::string& text) {
    std::string out;
    ZstdEncoder encoder;
    const ByteSink sink = [&out](const char* data, std::size_t size) { out.append(data, size); };
    encoder.write(text, sink);
    encoder.finish(sink);
    return out;
}

// A body in two chunks of the chunked transfer coding.
std::string chunkedReply(const std::string& body) {
    const std::size_t half = body.size() / 2;
    const auto chunk = [](const std::string& part) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        return size + part + "\r\n";
    };
    return "HTTP/1.1 200 OK\r\nContent-Encoding: zstd\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunk(body.substr(0, half)) + chunk(body.substr(half)) + "0\r\n\r\n";
}

class Scripted : public ::testing::Test {
  protected:
    ~Scripted() override { transportOptions() = saved; }

    // Serves `reply` to every call after the probe of the connect.
    void serve(std::function<std::string()> reply, dimesc::net::testing::ScriptOptions options = {}) {
        const bool ipv6 = options.ipv6;
        server = std::make_unique<dimesc::net::testing::ScriptedServer>(
            [reply](const std::string& head) {
                return head.starts_with("GET") ? httpReply("", "") : reply();
            },
            std::move(options));
        // A connection of its own, whose calls count their ids from 1.
        id = 0;
        connection = std::make_unique<TNetConnection>();
        connection->setServerName(Object);
        connection->setHost(ipv6 ? "::1" : "127.0.0.1");
        connection->setPort(server->port);
        connection->Open();
    }

    // The reply to the connection's next call (its id counts from 1).
    std::string okReply() {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"result":{"value":"ok"}})";
    }

    TransportOptions saved = transportOptions();
    std::unique_ptr<dimesc::net::testing::ScriptedServer> server;
    std::unique_ptr<TNetConnection> connection;
    int id = 0;
};

} // namespace

TEST_F(Scripted, CompressionIsOfferedAsTheSettingSays) {
    const struct {
        Compression setting;
        bool offered;
    } cases[] = {{Compression::Auto, false}, {Compression::Zstd, true}, {Compression::None, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.setting));
        transportOptions().compression = c.setting;
        serve([this] { return httpReply("", okReply()); });
        EXPECT_EQ(connection->AppServer().call("Echo"), Variant("ok"));
        const std::string post = server->heads().back();
        EXPECT_EQ(post.find("Accept-Encoding: zstd\r\n") != std::string::npos, c.offered) << post;
    }
}

TEST_F(Scripted, ACompressedReplyIsDecodedAndABadOneIsAClearError) {
    transportOptions().compression = Compression::Zstd;
    const std::string cut = compressed(std::string(300000, ' ') + okReply());
    const struct {
        const char* what;
        std::function<std::string()> reply;
        const char* mentions; // nullptr: decoded
    } cases[] = {
        {"compressed", [this] { return httpReply("Content-Encoding: zstd\r\n", compressed(okReply())); },
         nullptr},
        {"compressed and chunked", [this] { return chunkedReply(compressed(okReply())); }, nullptr},
        {"large, compressed",
         [this] { return chunkedReply(compressed(std::string(1 << 20, ' ') + okReply())); }, nullptr},
        {"not zstd", [] { return httpReply("Content-Encoding: zstd\r\n", "{\"jsonrpc\":\"2.0\"}"); },
         "resposta comprimida (zstd) inválida"},
        {"cut short",
         [cut] { return httpReply("Content-Encoding: zstd\r\n", cut.substr(0, cut.size() / 2)); },
         "interrompida antes do fim"},
        {"another encoding", [] { return httpReply("Content-Encoding: br\r\n", "x"); },
         "codificação desconhecida (br)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.reply);
        if (c.mentions == nullptr) {
            EXPECT_NO_THROW(EXPECT_EQ(connection->AppServer().call("Echo"), Variant("ok")));
            continue;
        }
        try {
            connection->AppServer().call("Echo");
            FAIL() << "no error";
        } catch (const ERemoteError& e) {
            EXPECT_EQ(e.code(), ERemoteError::BadReply);
            EXPECT_THAT(e.what(), HasSubstr("Resposta inválida do servidor de aplicação em Echo: "));
            EXPECT_THAT(e.what(), HasSubstr(c.mentions));
        }
    }
}

TEST_F(Scripted, AnIpv6AddressIsInBracketsInTheHostHeader) {
    dimesc::net::testing::ScriptOptions options;
    options.ipv6 = true;
    serve([this] { return httpReply("", okReply()); }, options);
    EXPECT_EQ(connection->AppServer().call("Echo"), Variant("ok"));
    for (const std::string& head : server->heads()) {
        EXPECT_THAT(head, HasSubstr("\r\nHost: [::1]:" + std::to_string(server->port) + "\r\n"));
    }
}

TEST_F(Scripted, AReplyCutOffInItsBodyFailsAndTheNextCallGoesThrough) {
    const struct {
        const char* what;
        std::size_t padding; // blanks before the JSON text
    } cases[] = {{"small", 0}, {"large", 300 * 1024}};
    dimesc::net::testing::ScriptOptions options;
    options.closeAfter = [](const std::string& head) { return head.starts_with("POST"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first call's reply promises its whole length and stops halfway; the next one is whole.
        auto calls = std::make_shared<int>(0);
        serve(
            [this, c, calls] {
                const std::string whole = std::string(c.padding, ' ') + okReply();
                const std::string sent = ++*calls == 1 ? whole.substr(0, whole.size() / 2) : whole;
                return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(whole.size()) + "\r\n\r\n" +
                       sent;
            },
            options);
        try {
            connection->AppServer().call("Echo");
            ADD_FAILURE() << "no error";
        } catch (const ERemoteError& e) {
            EXPECT_EQ(e.code(), ERemoteError::TransportFailure);
            EXPECT_THAT(e.what(), HasSubstr(" em Echo (a conexão foi fechada antes do fim da resposta)."));
        }
        EXPECT_EQ(connection->AppServer().call("Echo"), Variant("ok"));
    }
}

TEST_F(Scripted, ALargeRequestToASlowReaderGoesThroughWhileItsBytesMove) {
    // The server takes the first 3 MiB slowly (about 2 s), then the rest at once: the body outlasts the
    // timeout, each piece of it does not. What the kernel buffers (a few MiB) still waits for a write.
    transportOptions().timeoutSeconds = 1;
    dimesc::net::testing::ScriptOptions options;
    options.readPause = std::chrono::milliseconds(2);
    options.slowBytes = 3 * 1024 * 1024;
    serve([this] { return httpReply("", okReply()); }, options);
    std::vector<Arg> args{Arg::val(std::string(8 * 1024 * 1024, 'x'))};
    EXPECT_EQ(connection->AppServer().call("Echo", args), Variant("ok"));
}

TEST_F(Scripted, ARequestTheServerStopsTakingFailsAsASend) {
    // A few KiB of the body every 1.5 s: the pieces the client writes stall past the timeout.
    transportOptions().timeoutSeconds = 1;
    dimesc::net::testing::ScriptOptions options;
    options.readPause = std::chrono::milliseconds(1500);
    options.slowBytes = SIZE_MAX;
    serve([this] { return httpReply("", okReply()); }, options);
    std::vector<Arg> args{Arg::val(std::string(8 * 1024 * 1024, 'x'))};
    try {
        connection->AppServer().call("Echo", args);
        ADD_FAILURE() << "no error";
    } catch (const ERemoteError& e) {
        EXPECT_EQ(e.code(), ERemoteError::TransportFailure);
        EXPECT_THAT(e.what(), HasSubstr(" em Echo (falha ao enviar a requisição)."));
    }
}
