// GetTipoDemo, GetLivroMag and GetVfLivroMag against the real server and the demo data.

#include "tests/server/server_fixture.h"

namespace dimesc::server::testing {
namespace {

using Strings = std::vector<std::string>;

// Calls the three lookups on a running server, once for each engine, and compares rows and columns
// with the demo data. A reply is a pair: "OK" with a packet, or "ERRO" with a message when the
// query fails. A call with an argument of the wrong kind gets no such pair and is thrown at the
// caller as a remote error.
class LookupTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        startServer();
    }

    // The packet of an ["OK", packet] reply.
    static data::DataPacket okPacket(const data::Variant& reply) {
        // An "ERRO" reply is caught by the text check. The packet is returned by value, so it
        // outlives the reply it came from.
        const data::VariantArray& values = reply.asArray();
        EXPECT_EQ(values.size(), 2u);
        EXPECT_EQ(values.at(0).asString(), "OK");
        return values.at(1).asPacket();
    }
};

TEST_P(LookupTest, GetTipoDemoListsAllOrOne) {
    struct Case {
        std::string codigo;
        std::string todos;
        Strings codes;
    };
    // "T" as the second argument makes the code irrelevant: "03" with "T" still lists five. With
    // an empty one the code must match exactly, and no match is an "OK" with no rows.
    const std::vector<Case> cases{
        {"", "T", {"01", "02", "03", "04", "05"}},
        {"03", "T", {"01", "02", "03", "04", "05"}},
        {"03", "", {"03"}},
        {"99", "", {}},
        {"3", "", {}}, // codes are compared as stored, leading zero included
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codigo + "/" + c.todos);
        const data::DataPacket packet =
            okPacket(call("GetTipoDemo", {net::Arg::val(c.codigo), net::Arg::val(c.todos)}));
        // Checked for the empty results too, so the columns are described even when there is no
        // row.
        EXPECT_EQ(packet.fields, (std::vector<data::FieldDef>{{"CDTIPODEMO", data::FieldType::String, 2},
                                                              {"NMTIPODEMO", data::FieldType::String, 30}}));
        EXPECT_EQ(column(packet, "CDTIPODEMO"), c.codes);
    }
    const data::DataPacket one = okPacket(call("GetTipoDemo", {net::Arg::val("03"), net::Arg::val("")}));
    EXPECT_EQ(column(one, "NMTIPODEMO"), Strings{"Demonstração do Resultado"});
}

TEST_P(LookupTest, GetLivroMagListsEveryBookAndGetVfLivroMagMatchesOne) {
    const data::DataPacket all = okPacket(call("GetLivroMag", {}));
    EXPECT_EQ(column(all, "CDLIVROMAG"), (Strings{"0000000001", "0000000002", "0000000003"}));
    EXPECT_EQ(all.fields.at(1), (data::FieldDef{"NMLIVROMAG", data::FieldType::String, 50}));

    const data::DataPacket hit = okPacket(call("GetVfLivroMag", {net::Arg::val("0000000002")}));
    EXPECT_EQ(column(hit, "NMLIVROMAG"), Strings{"Registro de Apuração do ICMS 2009"});
    EXPECT_TRUE(okPacket(call("GetVfLivroMag", {net::Arg::val("0000000009")})).rows.empty());
    // "2" does not find "0000000002": the key is not padded before it is compared.
    EXPECT_TRUE(okPacket(call("GetVfLivroMag", {net::Arg::val("2")})).rows.empty());
}

TEST_P(LookupTest, AFailingQueryIsAnErroReply) {
    {
        // The table goes away while the server is running, so its next query fails. The block
        // closes this connection before the call.
        Database db(dbPath);
        db.exec("DROP TABLE TIPODEMO");
    }
    const data::VariantArray reply = call("GetTipoDemo", {net::Arg::val(""), net::Arg::val("T")}).asArray();
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].asString(), "ERRO");
    EXPECT_NE(reply[1].asString().find("Falha ao consultar os tipos de demonstrativo"), std::string::npos);
}

TEST_P(LookupTest, AnArgumentOfTheWrongKindIsRefused) {
    // The number 3 is not turned into text but refused. The message counts arguments from 1.
    const net::ERemoteError error = errorOf([&] {
        call("GetTipoDemo", {net::Arg::val(3), net::Arg::val("")});
    });
    EXPECT_EQ(error.code(), net::rpc_code::InvalidParams);
    EXPECT_STREQ(error.what(), "GetTipoDemo: o argumento 1 (código) deve ser texto, mas veio inteiro.");
}

INSTANTIATE_TEST_SUITE_P(Engines, LookupTest, allEngines(), engineName);

} // namespace
} // namespace dimesc::server::testing
