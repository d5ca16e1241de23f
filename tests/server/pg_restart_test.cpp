// The server on a PostgreSQL cluster of its own that is restarted under it: the call in flight fails
// with a clear message, the next one connects again, and the server itself never needs a restart.

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <future>
#include <thread>

#include "contracts/rdm_dime_sc.h"
#include "platform/codec/codec.h"
#include "platform/net/net_connection.h"
#include "server/auth/users.h"
#include "server/cli/demo_data.h"
#include "server/reference_server.h"
#include "server/storage/schema.h"
#include "server/storage/storage.h"
#include "tests/support/http_client.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_dir.h"

namespace dimesc::server::testing {
namespace {

using dimesc::testing::PgCluster;
using dimesc::testing::PgDatabase;
using dimesc::testing::pg_detail::Connection;

// Encodes a user:password pair for the Basic header, padding included: the 10 bytes of
// "ana:errada" become 16 characters.
std::string base64(std::string_view text) {
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the closing NUL, which would otherwise stay in the string and end
    // up in the header.
    out.resize(out.size() - 1);
    return out;
}

class PgRestartTest : public ::testing::Test {
  protected:
    // The schema and demo rows must be in place before the server is started on them, and the
    // client needs the port that start() returns.
    void SetUp() override {
        database.emplace(cluster.uri());
        Database db(database->uri());
        createSchema(db);
        loadDemoData(db);
        server.emplace(defaultConfig(database->uri(), dir.path().string()));
        port = server->start("127.0.0.1", 0);
        client.setServerName(std::string(contract::ServerObject));
        client.setHost("127.0.0.1");
        client.setPort(port);
        client.Open();
    }

    // The server goes before the database member is destroyed, so it is no longer using the
    // database by then.
    void TearDown() override {
        client.Close();
        server.reset();
    }

    // Reads the third column of the first row through the server. at() throws when there is no
    // such row, so an empty reply cannot pass for a class.
    std::string classOfDemoRecord() {
        std::vector<net::Arg> args{net::Arg::val("01"), net::Arg::val("251234567")};
        return client.AppServer().call("GetParam", args).asPacket().rows.at(0).at(2).value_or("");
    }

    dimesc::testing::TempDir dir;
    // Members are destroyed in reverse order, so the database goes before the cluster it lives on.
    PgCluster cluster;
    std::optional<PgDatabase> database;
    std::optional<ReferenceServer> server;
    int port = 0;
    net::TNetConnection client{"netTeste"};
};

TEST_F(PgRestartTest, TheCallInFlightFailsClearlyAndTheNextOneConnectsAgain) {
    ASSERT_EQ(classOfDemoRecord(), "00001");

    // A call held up by a lock is in flight when the cluster restarts.
    Connection locker(database->uri());
    // LOCK TABLE needs a transaction block, and the lock lasts until that transaction ends.
    // Nothing here commits it: the restart ends it.
    locker.exec("BEGIN");
    // This mode conflicts even with the lock a plain SELECT takes, so GetParam has to wait.
    locker.exec("LOCK TABLE PARAMDIMESC IN ACCESS EXCLUSIVE MODE");
    net::TNetConnection second("netSegundo");
    second.setServerName(std::string(contract::ServerObject));
    second.setHost("127.0.0.1");
    second.setPort(port);
    second.Open();
    // launch::async forces a thread of its own. A deferred task would not start before get(), and
    // no call would be in flight at the restart.
    auto inFlight = std::async(std::launch::async, [&] {
        std::vector<net::Arg> args{net::Arg::val("01"), net::Arg::val("251234567")};
        try {
            second.AppServer().call("GetParam", args);
            return std::string("answered");
        } catch (const net::ERemoteError& e) {
            return std::to_string(e.code()) + " " + e.what();
        }
    });
    // Restarting before the call waits on the lock could miss it, and the test would then prove
    // nothing about calls in flight.
    ASSERT_TRUE(dimesc::testing::waitForALockWait(database->uri()));
    cluster.restart();

    const std::string failure = inFlight.get();
    // rfind at position 0 is a "starts with" check; the space after the code keeps a longer number
    // from matching.
    EXPECT_EQ(failure.rfind(std::to_string(net::rpc_code::ApplicationFailure) + " ", 0), 0u) << failure;
    EXPECT_NE(failure.find("A conexão com o banco de dados"), std::string::npos) << failure;
    EXPECT_NE(failure.find("tente novamente"), std::string::npos) << failure;
    // The text reaches the client, so it must not carry the connection's password setting.
    EXPECT_EQ(failure.find("password"), std::string::npos) << failure;

    // Every later call works, whichever pooled connection it would have taken.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(classOfDemoRecord(), "00001");
    }
    second.Close();
}

// With the database gone the server cannot tell a right password from a wrong one: both are answered
// "unavailable" (HTTP 503, try again later), never as a wrong password.
TEST_F(PgRestartTest, CredentialsThatCannotBeCheckedAreUnavailableNotRefused) {
    {
        // The user is added while the server is already running, so the 200 below also shows that
        // no restart is needed to see it.
        Database db(database->uri());
        addUser(db, "ana", "senha da ana", {true, {}});
    }
    const auto lookup = [&](const std::string& credentials) {
        return dimesc::testing::httpPost(port, "/rpc/" + std::string(contract::ServerObject),
                                         R"({"jsonrpc":"2.0","id":1,"method":"GetLivroMag","params":[]})",
                                         {{"Authorization", "Basic " + base64(credentials)}});
    };
    // Shows that the credentials work while the database is up. The same pair must get 503 after
    // the stop, so this success may not be reused.
    ASSERT_EQ(lookup("ana:senha da ana").status, 200);
    cluster.stop();
    for (const std::string credentials : {"ana:senha da ana", "ana:errada"}) {
        SCOPED_TRACE(credentials);
        const dimesc::testing::HttpReply reply = lookup(credentials);
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(reply.header("Retry-After"), "5");
        // This header would ask the client for other credentials, although nothing is known to be
        // wrong with these.
        EXPECT_EQ(reply.header("WWW-Authenticate"), "");
        EXPECT_NE(reply.body.find(R"("code":-32000)"), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find("Servidor indisponível: o banco de dados do servidor de aplicação não "
                                  "respondeu ao verificar as credenciais"),
                  std::string::npos)
            << reply.body;
    }
}

} // namespace
} // namespace dimesc::server::testing
