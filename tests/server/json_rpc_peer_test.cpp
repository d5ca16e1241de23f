// The server as other JSON-RPC 2.0 peers see it: notifications, batches and rpc.discover, over loopback.

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/codec/codec.h"
#include "tests/server/server_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/json_value.h"

namespace dimesc::server::testing {
namespace {

using dimesc::testing::Json;
using ::testing::HasSubstr;

class JsonRpcPeerTest : public ServerTest {
  protected:
    Engine engine() const override { return Engine::Sqlite; }

    void SetUp() override {
        // The base set-up comes first, then the server; post needs it listening.
        ServerTest::SetUp();
        startServer();
    }

    dimesc::testing::HttpReply post(const std::string& body) {
        return dimesc::testing::httpPost(port, "/rpc/" + std::string(contract::ServerObject), body);
    }

    Json discover() {
        const auto reply = post(R"({"jsonrpc":"2.0","id":"discover-1","method":"rpc.discover"})");
        EXPECT_TRUE(reply);
        EXPECT_EQ(reply.status, 200);
        const Json message = Json::parse(reply.body);
        EXPECT_EQ(message["id"], "discover-1");
        return message["result"];
    }

    // Runs the JSON Schema validator of the system's Python: `instance` against `schema`, whose references
    // resolve in `root`. Gives "valid", or what is wrong.
    std::string validate(const Json& instance, const Json& schema, const Json& root) {
        const std::filesystem::path input = dir / "validate.json";
        const std::filesystem::path script = dir / "validate.py";
        const std::filesystem::path out = dir / "validate.out";
        std::ofstream(input)
            << Json(Json::Object{{"instance", instance}, {"schema", schema}, {"root", root}}).dump();
        // Draft-07's own meta-schema comes from the validator itself, never from the network.
        std::ofstream(script) << R"(import json, sys, jsonschema
given = json.load(open(sys.argv[1]))
draft7 = jsonschema.Draft7Validator.META_SCHEMA
store = {u: draft7 for u in ("https://json-schema.org/draft-07/schema", "https://json-schema.org/draft-07/schema#",
                              "http://json-schema.org/draft-07/schema", "http://json-schema.org/draft-07/schema#")}
resolver = jsonschema.RefResolver.from_schema(given["root"], store=store)
try:
    jsonschema.Draft7Validator(given["schema"], resolver=resolver).validate(given["instance"])
    print("valid")
except jsonschema.ValidationError as e:
    print("invalid:", e.message)
)";
        const std::string command =
            "/usr/bin/python3 " + script.string() + " " + input.string() + " > " + out.string() + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream result(out);
        return std::string((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    }

    // The document against the OpenRPC meta-schema.
    std::string validate(const Json& document) {
        std::ifstream file(std::string(DIMESC_SOURCE_DIR) + "/tests/server/openrpc/meta-schema-1.2.6.json");
        const Json metaSchema = Json::parse(
            std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
        return validate(document, metaSchema, metaSchema);
    }

    // The reply of a real call against the result its description gives.
    std::string validateReply(const Json& document, const std::string& method, const std::string& params) {
        const auto reply =
            post(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}");
        EXPECT_TRUE(reply);
        return validate(Json::parse(reply.body)["result"], resultSchema(document, method), document);
    }

    static Json describedMethod(const Json& document, const std::string& method) {
        for (const Json& described : document["methods"]) {
            if (described["name"] == method) {
                return described;
            }
        }
        ADD_FAILURE() << method << " is not described";
        return {};
    }

    static Json resultSchema(const Json& document, const std::string& method) {
        return describedMethod(document, method)["result"]["schema"];
    }
};

TEST_F(JsonRpcPeerTest, ANotificationIsAppliedAndNotAnswered) {
    std::vector<data::FieldDef> fields;
    for (const contract::param::Field& field : contract::param::Record) {
        fields.push_back({std::string(field.name), data::FieldType::String, field.size});
    }
    const data::Row row{"02", "253456789", "00012", "8", "1", "2", "1", "1", "3", "2", "1", "2", "2", "501"};
    net::Request notification{{},
                              "SetParam",
                              {net::Arg::val(data::DeltaPacket{fields, {{data::ChangeOp::Insert, {}, row}}})},
                              true};

    const auto reply = post(net::encodeRequest(notification));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.body, "");
    const data::Variant record = call("GetParam", {net::Arg::val("02"), net::Arg::val("253456789")});
    EXPECT_EQ(record.asPacket().rows, std::vector<data::Row>{row});
}

TEST_F(JsonRpcPeerTest, ABatchOverTheWireGetsOneReplyPerRequest) {
    const auto reply = post(R"([{"jsonrpc":"2.0","id":"tipos","method":"GetTipoDemo","params":["01","T"]},)"
                            R"({"jsonrpc":"2.0","id":2,"method":"GetNada","params":[]},)"
                            R"({"jsonrpc":"2.0","method":"GetLivroMag","params":[]},)"
                            R"({"jsonrpc":"2.0","id":3,"method":"GetLivroMag","params":[]}])");
    ASSERT_TRUE(reply);
    const Json replies = Json::parse(reply.body);
    ASSERT_TRUE(replies.isArray());
    std::map<std::string, Json> byId;
    for (const Json& one : replies) {
        byId[one["id"].dump()] = one;
    }
    ASSERT_EQ(byId.size(), 3u) << "the notification among them is not answered";
    EXPECT_EQ(byId["\"tipos\""]["result"]["value"][0], "OK");
    EXPECT_EQ(byId["2"]["error"]["code"], net::rpc_code::MethodNotFound);
    EXPECT_EQ(byId["3"]["result"]["value"][0], "OK");
}

TEST_F(JsonRpcPeerTest, DiscoverDescribesEveryMethodAsTheServerEnforcesIt) {
    const Json document = discover();
    EXPECT_EQ(validate(document), "valid\n");

    std::set<std::string> names;
    for (const Json& method : document["methods"]) {
        const std::string name = method["name"].str();
        names.insert(name);
        const std::size_t count = method["params"].size();
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(method["params"][i]["x-position"], i) << name;
        }
        // One argument more than described is refused with the count the description gives.
        std::vector<net::Arg> args(count + 1, net::Arg::val({}));
        const net::ERemoteError error = errorOf([&] { call(name, args); });
        EXPECT_EQ(error.code(), net::rpc_code::InvalidParams) << name;
        EXPECT_THAT(error.what(), HasSubstr("espera " + std::to_string(count) + " argumentos")) << name;
    }
    namespace m = contract::method;
    EXPECT_EQ(names, (std::set<std::string>{std::string(m::GetParam), std::string(m::SetParam),
                                            std::string(m::GetRegistro), std::string(m::GetTipoDemo),
                                            std::string(m::GetLivroMag), std::string(m::GetVfLivroMag)}));

    // GetRegistro's by-reference arguments are the ones that travel wrapped in $byref.
    std::vector<int> byRef;
    const Json registroMethod = describedMethod(document, "GetRegistro");
    for (const Json& param : registroMethod["params"]) {
        if (param["x-byref"] == true) {
            byRef.push_back(static_cast<int>(param["x-position"].integer()));
            EXPECT_EQ(param["schema"]["required"], Json(Json::Array{"$byref"}));
        }
    }
    EXPECT_EQ(byRef,
              std::vector<int>(contract::registro::ByRefArgs.begin(), contract::registro::ByRefArgs.end()));
}

TEST_F(JsonRpcPeerTest, RepliesHaveTheShapesTheDescriptionGives) {
    const Json document = discover();
    struct Case {
        const char* method;
        std::string params;
    };
    const Case cases[] = {
        {"GetParam", R"(["01","251234567"])"},
        {"GetTipoDemo", R"(["","T"])"},
        {"GetLivroMag", "[]"},
        {"GetVfLivroMag", R"(["0000000001"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(validateReply(document, c.method, c.params), "valid\n");
    }
    const Json wrong(Json::Object{{"value", Json::Array{"OK"}}});
    EXPECT_THAT(validate(wrong, resultSchema(document, "GetTipoDemo"), document), HasSubstr("invalid"))
        << "a lookup reply is a pair";
}

TEST_F(JsonRpcPeerTest, TheValidatorRefusesADocumentThatIsNotOpenRpc) {
    // Shows that validate can say no, without which the "valid" results elsewhere would prove
    // little. One defect is at the top level, the other deep inside, where the meta-schema is
    // reached through its references.
    Json document = discover();
    document.erase("methods");
    EXPECT_THAT(validate(document), HasSubstr("invalid"));
    // Fetched again because the first copy has lost its methods. The first method described must
    // have at least one parameter for the next step.
    document = discover();
    document["methods"][0]["params"][0].erase("schema");
    EXPECT_THAT(validate(document), HasSubstr("invalid"));
}

// The request log as the server writes it: a client's text cannot add a line nor reach a terminal.
class RequestLogTest : public ServerTest {
  protected:
    Engine engine() const override { return Engine::Sqlite; }

    void SetUp() override {
        ServerTest::SetUp();
        transport.log = [this](LogLevel, const std::string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        startServer();
    }

    std::vector<std::string> logged() {
        const std::lock_guard lock(mutex);
        return lines;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(RequestLogTest, AMethodNameWithALineBreakAndEscapesStaysOneEscapedLine) {
    const std::string forged = R"(GetParam\n2024-05-31T17:04:05 127.0.0.1:1 user=bob SetParam ok\u001b[2J)";
    const auto reply =
        dimesc::testing::httpPost(port, "/rpc/" + std::string(contract::ServerObject),
                                  R"({"jsonrpc":"2.0","id":1,"method":")" + forged + R"(","params":[]})");
    ASSERT_TRUE(reply);
    std::vector<std::string> written;
    for (int i = 0; i < 200 && written.empty(); ++i) { // the line is written once the reply is sent
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        written = logged();
    }
    ASSERT_EQ(written.size(), 1u);
    const std::string& line = written.front();
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
    EXPECT_THAT(line, HasSubstr("GetParam\\x0A2024-05-31T17:04:05 127.0.0.1:1 user=bob SetParam ok\\x1B[2J"));
}

} // namespace
} // namespace dimesc::server::testing
