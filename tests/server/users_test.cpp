// Users, their credentials and the companies each may see, and the audit trail of what they did, against
// the real server over loopback and a real SQLite file.

#include <gmock/gmock.h>
#include <sodium.h>

#include <regex>

#include "server/auth/audit.h"
#include "server/auth/users.h"
#include "server/cli/user_commands.h"
#include "tests/server/server_fixture.h"
#include "tests/support/client_credentials.h"
#include "tests/support/http_client.h"

namespace dimesc::server::testing {
namespace {

namespace param = contract::param;
namespace registro = contract::registro;
using data::Row;
using dimesc::testing::ClientCredentials;

const std::string AnaPassword = "segredo da ana";
const std::string BobPassword = "a:b:c"; // the password may hold colons

std::string base64(std::string_view text) {
    // The length macro counts the terminating NUL that sodium writes, and the resize below drops
    // it. For "ana", 3 bytes, it gives 5: 4 characters and the NUL.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string basic(std::string_view credentials) {
    return "Basic " + base64(credentials);
}

// Built from param::Record in its own order, so position i here describes position i of the rows
// below. The values all travel as strings.
std::vector<data::FieldDef> recordFields() {
    std::vector<data::FieldDef> fields;
    for (const param::Field& field : param::Record) {
        fields.push_back({std::string(field.name), data::FieldType::String, field.size});
    }
    return fields;
}

// Positions matter to the tests: 0 is the company, 1 the inscricao, 2 STCLASSE, 3 STNUMTRAB and 4
// STTIPODECLARACAO. It must equal the demo data's record, since getParam's rows are compared with
// it and it serves as the old row of changes.
const Row DemoRecord{"01", "251234567", "00001", "25", "1", "2", "1", "1", "3", "2", "1", "2", "2", "001"};

// The row is taken by value, so the caller's record stays as it was.
Row withCompany(Row row, const std::string& empresa, const std::string& inscricao) {
    row[0] = empresa;
    row[1] = inscricao;
    return row;
}

// The export run's 29 arguments for the demo's first quarter of 2009, one window of the whole file.
std::vector<net::Arg> registroArgs(const std::string& empresa, const std::string& inscricao) {
    // Every argument starts as an empty string, so the positions not set below are still sent and
    // the list keeps its full length.
    std::vector<data::Variant> v(contract::GetRegistroArgs, std::string());
    v[registro::Imposto] = "01";
    v[registro::Empresa] = empresa;
    v[registro::Inscricao] = inscricao;
    v[registro::DataInicial] = data::Date{2009, 1, 1};
    v[registro::DataFinal] = data::Date{2009, 3, 31};
    v[registro::NomeArquivo] = "DIME0309.TXT";
    v[registro::JanelaInicio] = 0.0;
    v[registro::JanelaFim] = static_cast<double>(registro::WindowSize);
    v[registro::BalancoPat] = "N";
    v[registro::DataContabil] = data::Date{2009, 4, 30};
    return registroArguments(v);
}

class UsersTest : public ServerTest {
  protected:
    // The tests open dbPath directly for counts, the audit and password changes, so the server has
    // to keep its data in that file.
    Engine engine() const override { return Engine::Sqlite; }

    void SetUp() override {
        ServerTest::SetUp();
        {
            // The block closes the connection before the server starts. The first member of the
            // access value means every company; the list counts for ana, where it is false.
            Database db(dbPath);
            createUserTables(db);
            addUser(db, "ana", AnaPassword, {false, {"01"}});
            addUser(db, "bob", BobPassword, {true, {}});
        }
        // Every refused case below comes from this one address; slowing it down is tested on its own.
        transport.limits.failuresBeforeSlowdown = 1000;
        // Comes last, once the users exist and the raised limit is set.
        startServer();
    }

    // Meant for aggregate queries, which give exactly one row even over an empty table; that is
    // why the result of step() is not looked at.
    std::int64_t count(const std::string& sql) {
        Database db(dbPath);
        Statement stmt(db, sql);
        stmt.step();
        return stmt.integer(0);
    }

    // The HTTP status of a lookup sent with this Authorization header (none when empty).
    int statusWith(const std::string& authorization) {
        dimesc::testing::HttpHeaders headers;
        if (!authorization.empty()) {
            headers.emplace_back("Authorization", authorization);
        }
        const auto reply = dimesc::testing::httpPost(
            port, "/rpc/" + std::string(contract::ServerObject),
            R"({"jsonrpc":"2.0","id":1,"method":"GetLivroMag","params":[]})", headers);
        if (!reply) {
            return 0;
        }
        if (reply.status == 401) {
            EXPECT_EQ(reply.header("WWW-Authenticate"), "Basic realm=\"dimesc\"");
        }
        return reply.status;
    }

    data::DataPacket getParam(const std::string& empresa, const std::string& inscricao) {
        return call("GetParam", {net::Arg::val(empresa), net::Arg::val(inscricao)}).asPacket();
    }
};

TEST_F(UsersTest, AUserLimitedToACompanyExportsItAndIsRefusedAnother) {
    const ClientCredentials ana("ana", AnaPassword);

    const data::VariantArray run = call("GetRegistro", registroArgs("01", "251234567")).asArray();
    EXPECT_EQ(run.at(registro::reply::Status).asString(), "OK");
    EXPECT_EQ(run.at(registro::reply::Packet).asPacket().rows.size(), 26u);
    EXPECT_EQ(getParam("01", "251234567").rows, std::vector<Row>{DemoRecord});
    // This call names no company, so the limit to company 01 does not stand in its way.
    EXPECT_EQ(call("GetLivroMag", {}).asArray().at(0).asString(), "OK");

    // Taken after the permitted run, so any difference at the end could come only from the refused
    // calls.
    const std::int64_t runs = count("SELECT COUNT(*) FROM ARQMAG");
    // One call would write a run and the other only reads; both name company 02 in their arguments
    // and must be refused alike.
    const std::vector<std::function<void()>> refused{
        [&] { call("GetRegistro", registroArgs("02", "253456789")); },
        [&] { getParam("02", "253456789"); },
    };
    for (const auto& callAboutCompany02 : refused) {
        const net::ERemoteError error = errorOf(callAboutCompany02);
        EXPECT_EQ(error.code(), net::rpc_code::AccessDenied);
        EXPECT_STREQ(error.what(), "O usuário 'ana' não tem acesso à empresa 02.");
    }
    // The refused run got no number and left no audit row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ARQMAG"), runs);
    EXPECT_EQ(count("SELECT COUNT(*) FROM AUDITORIA WHERE CDEMPRESA = '02'"), 0);
}

TEST_F(UsersTest, ADeltaTouchingAnotherCompanyIsRefusedWhole) {
    const ClientCredentials ana("ana", AnaPassword);
    Row changed = DemoRecord;
    changed[2] = "00077";
    // In the first delta the Modify alone would be allowed, so it shows that one foreign change
    // refuses the rest too. In the second the old row is of company 01 and the new one of 03, so
    // looking at the old row alone would let it pass.
    const std::vector<data::DeltaPacket> deltas{
        // A change of its own company together with an insert for another one.
        {recordFields(),
         {{data::ChangeOp::Modify, DemoRecord, changed},
          {data::ChangeOp::Insert, {}, withCompany(DemoRecord, "02", "253456789")}}},
        // Its own record moved to another company.
        {recordFields(), {{data::ChangeOp::Modify, DemoRecord, withCompany(changed, "03", "254567890")}}},
    };
    for (const data::DeltaPacket& delta : deltas) {
        const net::ERemoteError error = errorOf([&] { call("SetParam", {net::Arg::val(delta)}); });
        EXPECT_EQ(error.code(), net::rpc_code::AccessDenied) << error.what();
    }
    // STCLASSE must still be "00001" and not "00077": the permitted half of the first delta was
    // not applied either.
    EXPECT_EQ(getParam("01", "251234567").rows, std::vector<Row>{DemoRecord});
    EXPECT_EQ(count("SELECT COUNT(*) FROM PARAMDIMESC"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM AUDITORIA"), 0);
}

TEST_F(UsersTest, AUserGivenEveryCompanySeesThemAll) {
    const ClientCredentials bob("bob", BobPassword);
    // Company 02 has no record here, so the answer is an empty packet. A refusal would throw
    // instead, which is how the two are told apart.
    EXPECT_TRUE(getParam("02", "253456789").rows.empty());
    EXPECT_EQ(getParam("01", "251234567").rows.size(), 1u);
}

TEST_F(UsersTest, CredentialsThatAreMissingWrongOrMalformedGetHttp401) {
    struct Case {
        std::string what;
        std::string authorization;
        int status;
    };
    // Splitting "bob:a:b:c" at the first colon gives the password "a:b:c"; the "bob:a" case makes
    // sure that a part of it is not enough. The long header is well-formed base64: 4000 letters
    // decode to 3000 zero bytes, with no colon among them.
    const std::vector<Case> cases{
        {"right", basic("ana:" + AnaPassword), 200},
        {"scheme in lower case", "basic " + base64("ana:" + AnaPassword), 200},
        {"split at the first colon", basic("bob:" + BobPassword), 200},
        {"none", "", 401},
        {"wrong password", basic("ana:segredo"), 401},
        {"another user's password", basic("bob:" + AnaPassword), 401},
        {"password cut at a later colon", basic("bob:a"), 401},
        {"empty password", basic("ana:"), 401},
        {"no colon", basic("ana"), 401},
        {"empty name", basic(":" + AnaPassword), 401},
        {"unknown user", basic("carla:" + AnaPassword), 401},
        {"non-ASCII name", basic("anã:" + AnaPassword), 401},
        {"not base64", "Basic !!!*", 401},
        {"base64 with trailing garbage", basic("ana:" + AnaPassword) + " x", 401},
        {"another scheme", "Bearer " + base64("ana:" + AnaPassword), 401},
        {"a long header", "Basic " + std::string(4000, 'A'), 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(statusWith(c.authorization), c.status);
    }
    // A 1 MB header is refused by the HTTP side or by the check, and the server goes on serving.
    const int huge = statusWith("Basic " + std::string(1 << 20, 'A'));
    // Either the connection was dropped without a reply, or the answer is some 4xx. A success or a
    // 5xx fails.
    EXPECT_TRUE(huge == 0 || (huge >= 400 && huge < 500)) << huge;
    EXPECT_EQ(statusWith(basic("ana:" + AnaPassword)), 200);
}

TEST_F(UsersTest, TheModuleConnectionFailsWithTheUsersMessageOn401) {
    for (const std::string& user : {std::string("ana"), std::string()}) {
        SCOPED_TRACE(user);
        const ClientCredentials credentials(user, "errada");
        const net::ERemoteError error = errorOf([&] { getParam("01", "251234567"); });
        // A failed login has a code of its own, apart from the AccessDenied that a known user gets
        // for another company.
        EXPECT_EQ(error.code(), net::ERemoteError::Unauthorized);
        EXPECT_STREQ(error.what(), "Usuário ou senha inválidos.");
    }
}

// The server remembers whether users exist, and a change made by another program (the user command)
// counts from the next request on, both ways.
TEST_F(UsersTest, UsersRemovedOrAddedWhileTheServerRunsCountFromTheNextRequest) {
    ASSERT_EQ(statusWith(""), 401);
    ASSERT_EQ(statusWith(""), 401); // remembered
    {
        Database db(dbPath);
        removeUser(db, "ana");
        removeUser(db, "bob");
    }
    EXPECT_EQ(statusWith(""), 200);
    EXPECT_EQ(statusWith(""), 200);
    {
        Database db(dbPath);
        addUser(db, "carla", "outra senha", {true, {}});
    }
    EXPECT_EQ(statusWith(""), 401);
    EXPECT_EQ(statusWith(basic("carla:outra senha")), 200);
}

TEST_F(UsersTest, ARememberedPasswordGoesWithPasswdAndRemove) {
    CredentialCheck check{DatabaseSource(dbPath)};
    const std::string old = basic("ana:" + AnaPassword);
    ASSERT_EQ(check(old, "test"), "ana");
    ASSERT_EQ(check(old, "test"), "ana"); // remembered
    {
        Database db(dbPath);
        changePassword(db, "ana", "nova senha");
    }
    EXPECT_EQ(check(old, "test"), std::nullopt);
    EXPECT_EQ(check(basic("ana:nova senha"), "test"), "ana");
    {
        Database db(dbPath);
        removeUser(db, "ana");
    }
    EXPECT_EQ(check(basic("ana:nova senha"), "test"), std::nullopt);
}

// A continuation opens its own run only: another user, even one who may see the company, or the same user
// naming another company or registration, is refused; the owner pages on.
TEST_F(UsersTest, AContinuationServesOnlyTheUserCompanyAndRegistrationOfItsRun) {
    std::string token;
    {
        const ClientCredentials ana("ana", AnaPassword);
        token = call("GetRegistro", registroArgs("01", "251234567"))
                    .asArray()
                    .at(registro::reply::Continuacao)
                    .asString();
    }
    ASSERT_FALSE(token.empty());
    const auto continued = [&](const std::string& empresa, const std::string& inscricao) {
        std::vector<net::Arg> args = registroArgs(empresa, inscricao);
        args[registro::Continuacao].value = token;
        return args;
    };
    struct Case {
        std::string what;
        std::string user, password, empresa, inscricao;
    };
    const std::vector<Case> refused{
        {"another user naming a company of their own", "bob", BobPassword, "02", "253456789"},
        {"another user naming the run's company", "bob", BobPassword, "01", "251234567"},
        {"its user naming another registration", "ana", AnaPassword, "01", "252987654"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const ClientCredentials credentials(c.user, c.password);
        const net::ERemoteError error =
            errorOf([&] { call("GetRegistro", continued(c.empresa, c.inscricao)); });
        EXPECT_EQ(error.code(), net::rpc_code::InvalidParams);
        EXPECT_THAT(error.what(), ::testing::HasSubstr("continuação"));
    }
    const ClientCredentials ana("ana", AnaPassword);
    const data::VariantArray again = call("GetRegistro", continued("01", "251234567")).asArray();
    EXPECT_EQ(again.at(registro::reply::Status).asString(), "OK");
    EXPECT_EQ(again.at(registro::reply::Packet).asPacket().rows.size(), 26u);
}

TEST_F(UsersTest, TheAuditRecordsTheRunAndTheChangedFieldNames) {
    const ClientCredentials ana("ana", AnaPassword);
    call("GetRegistro", registroArgs("01", "251234567"));
    Row changed = DemoRecord;
    changed[2] = "00077"; // STCLASSE
    changed[3] = "31";    // STNUMTRAB
    Row other = withCompany(DemoRecord, "01", "252987654");
    // An unset field must be missing from the names the insert's audit row lists.
    other[4] = std::nullopt; // STTIPODECLARACAO unset
    // A Modify carries both rows, an Insert only the new one and a Delete only the old one.
    const auto setParam = [&](data::ChangeOp op, const Row& oldRow, const Row& newRow) {
        call("SetParam", {net::Arg::val(data::DeltaPacket{recordFields(), {{op, oldRow, newRow}}})});
    };
    setParam(data::ChangeOp::Modify, DemoRecord, changed);
    setParam(data::ChangeOp::Insert, {}, other);
    setParam(data::ChangeOp::Delete, other, {});

    Database db(dbPath);
    const std::vector<AuditEntry> entries = readAudit(db, {});
    // The test makes a single run, so the highest number is the one its audit row must name.
    const std::int64_t run = count("SELECT MAX(NRSEQARQMAG) FROM ARQMAG");
    // The rows come in the order of the calls. Company and inscricao have columns of their own and
    // are not named as fields, so the insert lists 11 of the record's 14: all but those two and
    // the unset STTIPODECLARACAO. A delete names none.
    const std::vector<std::string> expected{
        "ana\t01\t251234567\texport\trun=" + std::to_string(run) + " lines=26",
        "ana\t01\t251234567\tparam\tmodify STCLASSE,STNUMTRAB",
        "ana\t01\t252987654\tparam\tinsert STCLASSE,STNUMTRAB,STTIPOREGIME,STCONSOLIDADA,STCENTRALIZADA,"
        "STMOVIMENTO,STTRIBUTARIO,STESCCONTABIL,STINCFISCAL,STGERINVENTARIO,STTPATIVIDADE",
        "ana\t01\t252987654\tparam\tdelete",
    };
    std::vector<std::string> lines;
    for (const AuditEntry& entry : entries) {
        EXPECT_TRUE(std::regex_match(entry.time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
            << entry.time;
        // The time differs from run to run, so it is cut off with its tab: 19 characters and one
        // more, leaving the text from position 20.
        lines.push_back(auditLine(entry).substr(entry.time.size() + 1));
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(readAudit(db, {std::string("02"), std::nullopt}).size(), 0u);
    EXPECT_EQ(readAudit(db, {std::nullopt, std::string("2999-01-01")}).size(), 0u);
    // All four entries are of company 01 and later than 2000, so both filters together keep every
    // one.
    EXPECT_EQ(readAudit(db, {std::string("01"), std::string("2000-01-01")}).size(), 4u);
}

// Takes the conditions one at a time: neither met, TLS only, a user only, then both. The steps
// share one database, so their order matters: the user added halfway stays for the last two.
TEST(SafeListening, OnlyLoopbackIsServedWithoutTlsAndUsers) {
    dimesc::testing::TempDir dir;
    const std::string dbPath = (dir / "dimesc.db").string();
    Database db(dbPath, Database::Mode::Create);
    for (const char* host : {"127.0.0.1", "127.8.9.10", "::1", "[::1]", "localhost"}) {
        EXPECT_NO_THROW(requireSafeListening(host, false, dbPath)) << host;
    }
    // Gives the message of the refusal, or an empty string when listening is allowed. An exception
    // of another type is not caught and fails the test.
    const auto refusal = [&](const std::string& host, bool tls) {
        try {
            requireSafeListening(host, tls, dbPath);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_THAT(refusal("0.0.0.0", false),
                ::testing::AllOf(::testing::HasSubstr("TLS"), ::testing::HasSubstr("user")));
    // With TLS given, the message must name only what is still missing, and the command that adds
    // it.
    EXPECT_THAT(refusal("::", true), ::testing::AllOf(::testing::Not(::testing::HasSubstr("TLS")),
                                                      ::testing::HasSubstr("user add")));
    // From here on a user exists, so the next refusal may speak of TLS alone.
    addUser(db, "ana", AnaPassword, {});
    EXPECT_THAT(refusal("192.168.10.20", false),
                ::testing::AllOf(::testing::HasSubstr("TLS"), ::testing::Not(::testing::HasSubstr("user"))));
    EXPECT_EQ(refusal("192.168.10.20", true), "");
}

} // namespace
} // namespace dimesc::server::testing
