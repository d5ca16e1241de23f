// HTTPS between the module's connection and the server, with a certificate authority made for the test:
// a good certificate, one for another name, an expired one.

#include "platform/net/net_connection.h"
#include "platform/rpc_server/rpc_server.h"
#include "tests/net/scripted_server.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace dimesc::data;
using namespace dimesc::net;
using ::testing::HasSubstr;

namespace {

// Opens a TNetConnection to an RpcServer over HTTPS and checks both the calls that pass and the
// text of each refusal. The openssl tool makes a private authority and three certificates on first
// use, and the tests share them. In the fixture, serve() starts the server and sets the port that
// openWith() then connects to, so it comes first unless a test sets the port itself. openWith()
// changes the shared transport options, which the fixture puts back afterwards.
const std::string Object = "Fis06200.rdmDimeSC";

void shell(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

// The authority and its three server certificates, made once for all the tests.
class Authority {
  public:
    Authority() {
        const std::string d = dir_.path().string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // openssl reads it. copy_extensions = copy carries subjectAltName from the request into
        // the signed certificate; without it the names would be lost.
        std::ofstream(dir_ / "ca.cnf")
            << "[req]\ndistinguished_name = dn\nprompt = no\n"
               "x509_extensions = authority\n[dn]\nCN = dimesc teste\n"
               "[authority]\nbasicConstraints = critical,CA:TRUE\n"
               "keyUsage = critical,keyCertSign,cRLSign\n"
               "[ca]\ndefault_ca = own\n[own]\ndatabase = "
            << d << "/index.txt\nnew_certs_dir = " << d << "\nserial = " << d
            << "/serial\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
               "[any]\ncommonName = supplied\n";
        // openssl ca wants its database to exist, even empty, and reads the next serial number
        // from the other file.
        std::ofstream(dir_ / "index.txt");
        std::ofstream(dir_ / "serial") << "1000\n";
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        shell("cd " + d + " && openssl req -config ca.cnf -x509" + key +
              " -keyout ca.key -out ca.pem -days 2");
        sign("good", "IP:127.0.0.1,DNS:localhost", "-days 2");
        sign("other", "DNS:outro.exemplo", "-days 2");
        sign("expired", "IP:127.0.0.1", "-startdate 20200101000000Z -enddate 20200102000000Z");
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

  private:
    // Makes a key and a request, then has the authority sign it. The signing goes through openssl
    // ca, which takes explicit start and end dates, as the expired certificate needs. ca.key,
    // ca.pem, index.txt and serial must already exist.
    void sign(const std::string& name, const std::string& altNames, const std::string& validity) {
        const std::string d = dir_.path().string();
        shell("cd " + d + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
              name + ".key -out " + name + ".csr -subj /CN=" + name + " -addext subjectAltName=" + altNames);
        shell("cd " + d + " && openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -notext -in " +
              name + ".csr -out " + name + ".pem " + validity);
    }

    dimesc::testing::TempDir dir_;
};

// The static is built on the first call and kept until the process ends, so the keys are made
// once; if making them throws, the next call tries again.
const Authority& authority() {
    static const Authority made;
    return made;
}

class TlsTest : public ::testing::Test {
  protected:
    // The options outlive the test, so they are restored here, while the member holding the copy
    // still exists.
    ~TlsTest() override { transportOptions() = saved; }

    // A server with the named certificate, or plain HTTP for none.
    void serve(const std::string& certificate) {
        server.addMethod(Object, "Echo", -1, [](std::vector<Variant>& args) { return Variant(args); });
        if (!certificate.empty()) {
            server.setTls({authority().file(certificate + ".pem"), authority().file(certificate + ".key")});
        }
        port = server.listen("127.0.0.1", 0);
        server.start();
    }

    // Opens a connection the way the host is set; the error text, or "" when it worked.
    std::string openWith(bool tls, const std::string& caFile) {
        transportOptions().tls = tls;
        transportOptions().caFile = caFile;
        transportOptions().timeoutSeconds = 5;
        connection.setServerName(Object);
        connection.setPort(port);
        try {
            connection.Open();
        } catch (const ERemoteError& e) {
            // A failed open must have this code and leave the connection closed, whatever the
            // reason. An exception of another type is not caught and fails the test.
            EXPECT_EQ(e.code(), ERemoteError::ConnectFailed);
            EXPECT_FALSE(connection.Connected());
            return e.what();
        }
        return "";
    }

    TransportOptions saved = transportOptions();
    RpcServer server;
    int port = 0;
    TNetConnection connection;
};

TEST_F(TlsTest, AGoodCertificateCarriesTheCalls) {
    serve("good");
    ASSERT_EQ(openWith(true, authority().file("ca.pem")), "");
    // Echo returns its argument list, so one string comes back as an array of one. The second call
    // shows that the connection still works after the first.
    EXPECT_EQ(connection.AppServer().call("Echo", {Arg::val("seguro")}), Variant(VariantArray{"seguro"}));
    EXPECT_EQ(connection.AppServer().call("Echo", {Arg::val("de novo")}), Variant(VariantArray{"de novo"}));
}

TEST_F(TlsTest, ACertificateThatDoesNotCheckOutIsRefusedWithItsReason) {
    struct Case {
        const char* certificate;
        bool ownAuthority;
        const char* reason;
    };
    const Case cases[] = {
        {"other", true, "não confere com 127.0.0.1"},
        {"expired", true, "expirou"},
        {"good", false, "autoridade certificadora desconhecida"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        // Each case needs its own certificate, so it gets its own server; the port goes into the
        // fixture's member because openWith() reads it from there.
        RpcServer one;
        one.setTls({authority().file(std::string(c.certificate) + ".pem"),
                    authority().file(std::string(c.certificate) + ".key")});
        port = one.listen("127.0.0.1", 0);
        one.start();
        // The third case presents the good certificate but names no CA file, so the unknown
        // authority is its one fault.
        const std::string error = openWith(true, c.ownAuthority ? authority().file("ca.pem") : "");
        EXPECT_THAT(error, HasSubstr("127.0.0.1:" + std::to_string(port)));
        EXPECT_THAT(error, HasSubstr(c.reason));
    }
}

TEST_F(TlsTest, PlainHttpToAnHttpsServerFailsClearly) {
    serve("good");
    EXPECT_THAT(openWith(false, ""),
                HasSubstr("fechou a conexão sem responder (se ele serve HTTPS, configure Tls=1)"));
    EXPECT_EQ(openWith(true, authority().file("ca.pem")), "") << "the server goes on";
}

TEST_F(TlsTest, ACaFileThatCannotBeReadIsNamedInTheFailure) {
    serve("good");
    // The first file does not exist, and its cause is left open after the parenthesis. The second
    // exists, as the authority's own database, but holds no PEM certificate.
    const struct {
        std::string file;
        const char* cause;
    } cases[] = {
        {authority().file("nenhum.pem"), "não pôde ser lido ("},
        {authority().file("index.txt"), "não pôde ser lido (não contém certificados PEM válidos)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_THAT(openWith(true, c.file), HasSubstr("(o arquivo CaFile '" + c.file + "' " + c.cause));
    }
}

TEST_F(TlsTest, HttpsToAPlainServerNeverFallsBackToPlainHttp) {
    serve("");
    EXPECT_THAT(openWith(true, authority().file("ca.pem")), HasSubstr("TLS recusado"));
}

TEST_F(TlsTest, AHandshakeThatNeverEndsIsATimeoutOfTheConnect) {
    // The kernel takes the connection; nobody ever answers the handshake.
    int silent = -1;
    port = dimesc::net::testing::listenOnLoopback(silent);
    // openWith() sets timeoutSeconds to 5 but leaves this one alone, so the "1 s" in the message
    // shows that the handshake counts against the connect limit.
    transportOptions().connectTimeoutSeconds = 1;
    const std::string error = openWith(true, authority().file("ca.pem"));
    ::close(silent);
    EXPECT_THAT(error,
                HasSubstr("127.0.0.1:" + std::to_string(port) + " (tempo de conexão esgotado após 1 s)"));
}

TEST(TlsServer, AMissingCertificateIsRefusedAtListen) {
    RpcServer server;
    // This stands outside the EXPECT_THROW: setTls accepts the paths, and the missing files are
    // reported by listen().
    server.setTls({"/nonexistent/cert.pem", "/nonexistent/key.pem"});
    EXPECT_THROW(server.listen("127.0.0.1", 0), std::runtime_error);
}

} // namespace
