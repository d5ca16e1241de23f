// What the TLS side accepts, asked with a real TLS client (openssl s_client) of an in-process server
// that holds an RSA key: only forward-secret AEAD suites, and a refusal's reply gets through.

#include "platform/rpc_server/rpc_server.h"
#include "tests/net/raw_client.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace dimesc::data;
using namespace dimesc::net;
using ::testing::HasSubstr;

namespace {

// Runs the openssl command line against an RpcServer in the test process and judges each handshake
// by the text the client prints. One self-signed RSA certificate is made for the suite and shared
// through a static directory, while each test gets its own server on a port the system picks.
// Commands go through output(), which merges both output streams, and connect() builds the
// s_client command on top of it. One test also holds a raw connection that never speaks.
const std::string Object = "Fis06200.rdmDimeSC";

std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("failed: " + command);
    }
    std::array<char, 4096> chunk{};
    // fgets keeps the newline, so the pieces join into the exact text; a line over 4095 characters
    // just arrives in several pieces.
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        text += chunk.data();
    }
    pclose(pipe);
    return text;
}

class TlsPolicyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new dimesc::testing::TempDir();
        output("cd " + dir_->path().string() +
               " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 2"
               " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    TlsPolicyTest() {
        server.addMethod(Object, "Echo", -1, [](std::vector<Variant>& args) { return Variant(args); });
        server.setTls(HttpTls{(*dir_ / "rsa.pem").string(), (*dir_ / "rsa.key").string()});
        HttpLimits limits;
        limits.maxHeaderBytes = 4096;
        // Short enough for the silent connection's test to see the close well inside its 5
        // seconds.
        limits.firstHeadDeadline = std::chrono::milliseconds(300);
        server.setHttpLimits(limits);
        port = server.listen("127.0.0.1", 0);
        server.start();
    }

    // What s_client says of a handshake with these options, given `input` to send.
    std::string connect(const std::string& options, const std::string& inputFile = "/dev/null") {
        // Reading /dev/null gives s_client an immediate end of input, so it leaves after the
        // handshake; the timeout bounds a run that hangs.
        return output("timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " +
                      options + " < " + inputFile);
    }

    static dimesc::testing::TempDir* dir_;
    RpcServer server;
    int port = 0;
};

dimesc::testing::TempDir* TlsPolicyTest::dir_ = nullptr;

TEST_F(TlsPolicyTest, OnlyForwardSecretAeadSuitesAreAccepted) {
    const struct {
        const char* options;
        bool accepted;
    } cases[] = {
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
        {"-tls1_3", true},
        {"-tls1_2 -cipher AES128-SHA", false},           // static RSA, CBC
        {"-tls1_2 -cipher AES256-GCM-SHA384", false},    // static RSA, AEAD
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false}, // forward secret, CBC
        {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA384", false},
    };
    for (const auto& c : cases) {
        const std::string said = connect(c.options);
        // Both searches are needed: "Cipher is (NONE)" also contains "Cipher is ", and output with
        // neither text means no handshake was reported at all.
        const bool agreed = said.find("Cipher is ") != std::string::npos &&
                            said.find("Cipher is (NONE)") == std::string::npos;
        EXPECT_EQ(agreed, c.accepted) << c.options << "\n" << said;
    }
}

TEST_F(TlsPolicyTest, AnOversizedRequestHeadGetsItsRefusalThrough) {
    const std::string request = (*dir_ / "big-head.txt").string();
    {
        // The inner scope closes the stream, so the whole request is on disk before s_client reads
        // it.
        std::ofstream out(request);
        out << "POST /rpc/" << Object << " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // At 114 bytes or more a line, this makes over 2 MB against a limit of 4096 bytes, far
        // more than the server has to read before refusing.
        for (int i = 0; i < 20000; ++i) {
            out << "X-Filler-" << i << ": " << std::string(100, 'x') << "\r\n";
        }
        out << "Content-Length: 2\r\n\r\n{}";
    }
    // With -ign_eof the client stays after its input ends, so it can still print the reply.
    EXPECT_THAT(connect("-quiet -ign_eof", request), HasSubstr("HTTP/1.1 400"));
}

TEST_F(TlsPolicyTest, AConnectionThatNeverStartsItsHandshakeIsClosedAtItsDeadline) {
    dimesc::net::testing::RawClient silent(port);
    EXPECT_TRUE(silent.closedWithin(std::chrono::seconds(5)));
    EXPECT_THAT(connect("-tls1_3"), HasSubstr("Cipher is ")) << "and the server goes on";
}

} // namespace
