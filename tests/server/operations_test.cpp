// What an admin's tools read from a running server without credentials: /health, /metrics and the
// OpenRPC document, none of them in the request log; and the module's first contact leaving no failure.

#include <gmock/gmock.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <vector>

#include "platform/rpc_server/rpc_server.h"
#include "server/auth/users.h"
#include "server/methods/openrpc.h"
#include "tests/server/server_fixture.h"
#include "tests/support/http_client.h"

namespace dimesc::server::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// SetUp registers ana with this value, so a test that logs in as "ana:" + Password gets through,
// and other passwords are refused.
const std::string Password = "Senha-de-Teste-1";

// Builds an Authorization header value from "user:password" in padded standard Base64:
// "ana:errada" becomes "Basic YW5hOmVycmFkYQ==".
std::string basic(std::string_view credentials) {
    // The encoded length includes the terminating NUL that sodium writes: 10 input bytes give 16
    // characters plus 1, so 17.
    std::string out(sodium_base64_ENCODED_LEN(credentials.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(credentials.data()),
                      credentials.size(), sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL, which would otherwise travel as a zero byte at the end of the header.
    out.resize(out.size() - 1);
    return "Basic " + out;
}

class OperationsTest : public ServerTest {
  protected:
    // These tests take no parameter, so the engine is fixed here. With SQLite the database is a
    // plain file at dbPath, which the health test can rename away and back.
    Engine engine() const override { return Engine::Sqlite; }

    // The user and the log callback are both in place before startServer(), so even the first
    // request finds them.
    void SetUp() override {
        ServerTest::SetUp();
        {
            // The inner scope ends this Database before the server opens the same file.
            Database db(dbPath);
            createUserTables(db);
            addUser(db, "ana", Password, {true, {}});
        }
        // Requests are logged from the server's threads, so the append is locked. One line break
        // is added to each entry, which lets a test count entries by counting line breaks.
        transport.log = [this](LogLevel, const std::string& line) {
            const std::lock_guard lock(mutex);
            lines += line + "\n";
        };
        startServer();
    }

    // Returns a copy made under the lock, so a test can search it while the server goes on
    // logging. A test that needs the complete log calls server->stop() first.
    std::string log() {
        const std::lock_guard lock(mutex);
        return lines;
    }

    // Sends no Authorization header, so a 200 from here shows that the route is open.
    dimesc::testing::HttpReply get(const std::string& target) {
        return dimesc::testing::httpRequest(port, "GET", target);
    }

    // Posts one GetLivroMag call and returns only the HTTP status: 200 when the login is accepted,
    // 401 when it is refused, 503 when it cannot be checked.
    int lookupWith(const std::string& authorization) {
        return dimesc::testing::httpPost(port, "/rpc/" + std::string(contract::ServerObject),
                                         R"({"jsonrpc":"2.0","id":1,"method":"GetLivroMag","params":[]})",
                                         {{"Authorization", authorization}})
            .status;
    }

    // Guards lines, which the log callback writes and log() reads.
    std::mutex mutex;
    std::string lines;
};

// The system's own interpreter, which sees the Debian package of the parser.
constexpr const char* DebianPython = "/usr/bin/python3";

// The families and samples as Prometheus' own parser reads them: "NAME TYPE" lines, then
// "SAMPLE{labels} VALUE" lines. Empty when the parser is not installed.
std::string parsedByPrometheus(const std::string& text, const std::filesystem::path& dir) {
    // The file names are fixed, so a second call with the same dir overwrites the first call's
    // files.
    const std::filesystem::path input = dir / "metrics.txt";
    const std::filesystem::path output = dir / "parsed.txt";
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before Python opens it.
    std::ofstream(input) << text;
    // Labels are sorted so the printed order does not depend on the input. They print as a Python
    // list of pairs and values print as floats, so a sample looks like "[('method',
    // 'GetLivroMag')] 1.0".
    const std::string script = "import sys\n"
                               "from prometheus_client.parser import text_string_to_metric_families\n"
                               "for f in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
                               "    print(f.name, f.type)\n"
                               "    for s in f.samples:\n"
                               "        print(s.name, sorted(s.labels.items()), s.value)\n";
    std::ofstream(dir / "parse.py") << script;
    // Standard error goes to the same file as the output, so a Python traceback ends up in the
    // returned text.
    const std::string command = std::string(DebianPython) + " '" + (dir / "parse.py").string() + "' '" +
                                input.string() + "' >'" + output.string() + "' 2>&1";
    // A nonzero exit, for example when the parser rejects the text, returns "failed: " and the
    // output. No expected family matches that, and the assertions print it as the reason.
    if (std::system(command.c_str()) != 0) {
        std::ifstream failure(output);
        return "failed: " + std::string(std::istreambuf_iterator<char>(failure), {});
    }
    std::ifstream parsed(output);
    return std::string(std::istreambuf_iterator<char>(parsed), {});
}

// Tries only the import. A missing interpreter also gives a nonzero status, so both cases answer
// false.
bool prometheusParserInstalled() {
    const std::string command =
        std::string(DebianPython) + " -c 'import prometheus_client.parser' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST_F(OperationsTest, HealthMetricsAndTheDocumentNeedNoCredentialsAndStayOutOfTheLog) {
    // One accepted and one refused login set up the numbers checked below: one "ok" request, one
    // failed login and two log lines.
    EXPECT_EQ(lookupWith(basic("ana:" + Password)), 200);
    EXPECT_EQ(lookupWith(basic("ana:errada")), 401);

    const auto health = get("/health");
    EXPECT_EQ(health.status, 200);
    // The adjacent literals join into one string around the version macro; a version of 1.2.3
    // would give {"status":"ok","version":"1.2.3"}.
    EXPECT_EQ(health.body, R"({"status":"ok","version":")" DIMESC_VERSION R"("})");
    const auto document = get("/rpc/" + std::string(contract::ServerObject) + "/openrpc.json");
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.body, openRpcDocument());

    // The query string checks that the route is still found when the target carries more than the
    // path.
    const auto metrics = get("/metrics?x=1");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_THAT(metrics.header("Content-Type"), HasSubstr("text/plain; version=0.0.4"));
    // The closing line break pins the whole value; without it, a count of 10 would match too.
    EXPECT_THAT(metrics.body, HasSubstr("dimesc_requests_total{method=\"GetLivroMag\",outcome=\"ok\"} 1\n"));
    EXPECT_THAT(metrics.body, HasSubstr("dimesc_failed_logins_total 1\n"));
    EXPECT_THAT(metrics.body, HasSubstr("dimesc_connections_open ")) << "the one asking counts";
    EXPECT_THAT(metrics.body, Not(HasSubstr("dimesc_connections_open 0\n")));

    server->stop(); // a reply reaches the client before its log line is written: every line is in now
    // The two calls' lines, and none of the three open routes'.
    const std::string text = log();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_THAT(text, HasSubstr("GetLivroMag ok"));
    EXPECT_THAT(text, HasSubstr("unauthorized HTTP 401"));

    // Skipping ends the test here, after the checks on the raw text have run, so only the parser's
    // part depends on the package.
    if (!prometheusParserInstalled()) {
        GTEST_SKIP() << "python3-prometheus-client is not installed (scripts/setup.sh installs it)";
    }
    const std::string parsed = parsedByPrometheus(metrics.body, dir.path());
    // The parser drops the "_total" suffix from a counter's family name, so dimesc_requests_total
    // in the text is the family dimesc_requests here.
    for (const char* family :
         {"dimesc_requests counter", "dimesc_request_duration_seconds histogram",
          "dimesc_failed_logins counter", "dimesc_connections_open gauge", "dimesc_runs_staged gauge",
          "dimesc_memory_budget_used_bytes gauge", "dimesc_database_pool_in_use gauge"}) {
        EXPECT_THAT(parsed, HasSubstr(std::string(family) + "\n")) << parsed;
    }
    // Two calls were posted but the count is 1: the refused login is not timed under the method it
    // asked for.
    EXPECT_THAT(parsed, HasSubstr("dimesc_request_duration_seconds_count [('method', 'GetLivroMag')] 1.0"));
}

TEST_F(OperationsTest, AMethodNoServerHasIsCountedAsOtherSoClientsCannotGrowTheMetrics) {
    const std::string auth = basic("ana:" + Password);
    // Posts Invented0, Invented1 and Invented2. All three must land in the single series "other"
    // with the value 3, where -32601 is JSON-RPC's code for an unknown method.
    for (int i = 0; i < 3; ++i) {
        dimesc::testing::httpPost(port, "/rpc/" + std::string(contract::ServerObject),
                                  R"({"jsonrpc":"2.0","id":1,"method":"Invented)" + std::to_string(i) +
                                      R"(","params":[]})",
                                  {{"Authorization", auth}});
    }
    const std::string metrics = get("/metrics").body;
    EXPECT_THAT(metrics, Not(HasSubstr("Invented")));
    EXPECT_THAT(metrics, HasSubstr("dimesc_requests_total{method=\"other\",outcome=\"error -32601\"} 3\n"));
}

// Three made-up verbs go to the RPC path, answered 405, and to an unknown path, answered 404. Each
// status must be one series with the value 3, under the method "-", and no verb may appear in the
// metrics.
TEST_F(OperationsTest, InventedHttpMethodsShareTheirOutcomeSoClientsCannotGrowTheMetrics) {
    const std::string auth = basic("ana:" + Password);
    const std::string rpc = "/rpc/" + std::string(contract::ServerObject);
    for (const char* method : {"INVENTADOA", "INVENTADOB", "INVENTADOC"}) {
        EXPECT_EQ(dimesc::testing::httpRequest(port, method, rpc, {}, {{"Authorization", auth}}).status, 405);
        EXPECT_EQ(dimesc::testing::httpRequest(port, method, "/outro", {}, {{"Authorization", auth}}).status,
                  404);
    }
    const std::string metrics = get("/metrics").body;
    EXPECT_THAT(metrics, Not(HasSubstr("INVENTADO")));
    EXPECT_THAT(metrics, HasSubstr("dimesc_requests_total{method=\"-\",outcome=\"http 405\"} 3\n"));
    EXPECT_THAT(metrics, HasSubstr("dimesc_requests_total{method=\"-\",outcome=\"http 404\"} 3\n"));
}

TEST_F(OperationsTest, TheModulesFirstContactLeavesNoFailureInTheLog) {
    // No user or password is set on this connection, yet Open() must succeed without causing a
    // refused request on the way.
    net::TNetConnection connection("netTeste");
    connection.setServerName(std::string(contract::ServerObject));
    connection.setHost("127.0.0.1");
    connection.setPort(port);
    connection.Open();
    EXPECT_TRUE(connection.Connected());
    // The metrics are read before stop(), while the server can still answer.
    EXPECT_THAT(get("/metrics").body, HasSubstr("dimesc_failed_logins_total 0\n"));
    server->stop(); // every log line written
    const std::string text = log();
    EXPECT_THAT(text, Not(HasSubstr("HTTP 401")));
    EXPECT_THAT(text, Not(HasSubstr("HTTP 405")));
}

// Requests that come while a check is under way share its answer: a healthy database is healthy to all.
TEST_F(OperationsTest, HealthAskedByManyAtOnceIsOkForEach) {
    constexpr int Clients = 8;
    for (int round = 0; round < 3; ++round) {
        // A latch works only once, so each round makes its own. It is declared before the futures,
        // whose destructors wait for their threads, so it outlives every thread that uses it.
        std::latch together(Clients);
        std::vector<std::future<dimesc::testing::HttpReply>> replies;
        for (int i = 0; i < Clients; ++i) {
            // std::launch::async is required: a deferred task would start only inside reply.get()
            // and wait at the latch for tasks that had not started.
            replies.push_back(std::async(std::launch::async, [this, &together] {
                together.arrive_and_wait();
                return get("/health");
            }));
        }
        for (auto& reply : replies) {
            const auto health = reply.get();
            EXPECT_EQ(health.status, 200) << "round " << round << ": " << health.body;
        }
    }
}

TEST_F(OperationsTest, HealthIsUnavailableNamingWhyWhenTheDatabaseIsGone) {
    // Renaming instead of deleting lets the test put the database back and check that the same
    // running server recovers.
    std::filesystem::rename(dbPath, dbPath + ".fora");
    const auto health = get("/health");
    EXPECT_EQ(health.status, 503);
    EXPECT_THAT(health.body, HasSubstr(R"({"status":"unavailable","reason":")"));
    EXPECT_THAT(health.body, HasSubstr(dbPath));
    // Credentials that cannot be checked now are no failed login; the reason reaches the one log.
    EXPECT_EQ(lookupWith(basic("ana:" + Password)), 503);
    EXPECT_THAT(log(), HasSubstr("credentials not checked"));
    EXPECT_THAT(get("/metrics").body, HasSubstr("dimesc_failed_logins_total 0\n"));
    std::filesystem::rename(dbPath + ".fora", dbPath);
    // An earlier failure must not stick: with the file back, the next check is healthy without a
    // restart.
    EXPECT_EQ(get("/health").status, 200);
}

} // namespace
} // namespace dimesc::server::testing
