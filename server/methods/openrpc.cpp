#include "server/methods/openrpc.h"

#include <nlohmann/json.hpp>

#include <span>
#include <string_view>

#include "contracts/rdm_dime_sc.h"
#include "platform/codec/wire_error.h"

namespace dimesc::server {

namespace {

using Json = nlohmann::ordered_json;
namespace args = contract::args;
namespace registro = contract::registro;

Json ref(std::string_view schema) {
    return {{"$ref", "#/components/schemas/" + std::string(schema)}};
}

// The schema of a value of each kind, as the wire writes it.
Json valueSchema(args::Type type) {
    switch (type) {
    case args::Type::String:
        return {{"type", "string"}};
    case args::Type::Double:
        return {{"type", "number"}};
    case args::Type::Date:
        return ref("Date");
    case args::Type::Delta:
        return ref("Delta");
    }
    return Json::object();
}

// A by-reference argument travels wrapped: {"$byref": VALUE}.
Json byRefSchema(const Json& inner) {
    return {{"type", "object"},
            {"properties", {{"$byref", inner}}},
            {"required", Json::array({"$byref"})},
            {"additionalProperties", false}};
}

Json param(const args::Spec& spec) {
    const Json value = valueSchema(spec.type);
    return {{"name", spec.name},
            {"required", true},
            {"schema", spec.byRef ? byRefSchema(value) : value},
            {"x-position", spec.position},
            {"x-byref", spec.byRef}};
}

// Every reply is {"value": VALUE, "byref": [...]}: the final values of the by-reference arguments, in
// argument order, when there are any.
Json resultSchema(const Json& value, std::span<const args::Spec> specs) {
    Json properties{{"value", value}};
    Json byRef = Json::array();
    for (const args::Spec& spec : specs) {
        if (spec.byRef) {
            byRef.push_back(valueSchema(spec.type));
        }
    }
    if (!byRef.empty()) {
        const auto count = byRef.size();
        properties["byref"] = {{"type", "array"}, {"items", byRef}, {"minItems", count}, {"maxItems", count}};
    }
    return {{"type", "object"}, {"properties", properties}, {"required", Json::array({"value"})}};
}

// [ "OK", packet ] or [ "ERRO", message ].
Json lookupReply() {
    const Json ok{{"type", "array"},
                  {"items", {{{"const", contract::ReplyOk}}, ref("Packet")}},
                  {"minItems", 2},
                  {"maxItems", 2}};
    const Json failure{{"type", "array"},
                       {"items", {{{"const", contract::ReplyError}}, {{"type", "string"}}}},
                       {"minItems", 2},
                       {"maxItems", 2}};
    return {{"oneOf", {ok, failure}}};
}

// The five values of a declaration page.
Json registroReply() {
    Json items = Json::array();
    items.push_back({{"type", "string"},
                     {"enum", {registro::StatusOk, registro::StatusParam, registro::StatusMapaBloq}}});
    items.push_back({{"oneOf", {ref("Packet"), {{"type", "null"}}}}});
    items.push_back({{"type", "string"}, {"description", "output directory on the server"}});
    items.push_back({{"type", "string"}, {"description", "\"S\" when more pages follow"}});
    items.push_back({{"type", "string"}, {"description", "continuation of the run"}});
    return {{"type", "array"},
            {"items", items},
            {"minItems", registro::reply::Size},
            {"maxItems", registro::reply::Size}};
}

struct ErrorCode {
    const char* name;
    int code;
    const char* message;
};

constexpr ErrorCode Errors[] = {
    {"ParseError", net::rpc_code::ParseError, "The body is not JSON"},
    {"InvalidRequest", net::rpc_code::InvalidRequest, "Not a JSON-RPC 2.0 request"},
    {"MethodNotFound", net::rpc_code::MethodNotFound, "Unknown object or method"},
    {"InvalidParams", net::rpc_code::InvalidParams, "Wrong argument count, kind or value"},
    {"ApplicationFailure", net::rpc_code::ApplicationFailure, "The call failed; the message says why"},
    {"AccessDenied", net::rpc_code::AccessDenied, "The user may not see the company named"},
};

Json method(std::string_view name, std::string_view summary, std::span<const args::Spec> specs,
            const Json& value) {
    Json params = Json::array();
    for (const args::Spec& spec : specs) {
        params.push_back(param(spec));
    }
    Json errors = Json::array();
    for (const ErrorCode& error : Errors) {
        errors.push_back({{"$ref", std::string("#/components/errors/") + error.name}});
    }
    return {{"name", name},
            {"summary", summary},
            {"paramStructure", "by-position"},
            {"params", params},
            {"result", {{"name", std::string(name) + "Result"}, {"schema", resultSchema(value, specs)}}},
            {"errors", errors}};
}

Json schemas() {
    const Json field{{"type", "object"},
                     {"properties",
                      {{"name", {{"type", "string"}}},
                       {"type", {{"enum", {"string", "integer", "double", "boolean", "date"}}}},
                       {"size", {{"type", "integer"}, {"minimum", 0}}}}},
                     {"required", Json::array({"name", "type"})},
                     {"additionalProperties", false}};
    const Json row{{"type", "array"}, {"items", {{"type", Json::array({"string", "null"})}}}};
    const Json fields{{"type", "array"}, {"items", ref("Field")}};
    const Json change{
        {"type", "object"},
        {"properties",
         {{"op", {{"enum", {"insert", "modify", "delete"}}}}, {"old", ref("Row")}, {"new", ref("Row")}}},
        {"required", Json::array({"op"})},
        {"additionalProperties", false}};
    const auto tagged = [](std::string_view tag, const Json& inner) {
        return Json{{"type", "object"},
                    {"properties", {{tag, inner}}},
                    {"required", Json::array({tag})},
                    {"additionalProperties", false}};
    };
    return {
        {"Date", tagged("$date", {{"type", "string"}, {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"}})},
        {"Field", field},
        {"Row", row},
        {"Packet",
         tagged("$packet",
                {{"type", "object"},
                 {"properties", {{"fields", fields}, {"rows", {{"type", "array"}, {"items", ref("Row")}}}}},
                 {"required", Json::array({"fields", "rows"})},
                 {"additionalProperties", false}})},
        {"Change", change},
        {"Delta",
         tagged("$delta", {{"type", "object"},
                           {"properties",
                            {{"fields", fields}, {"changes", {{"type", "array"}, {"items", ref("Change")}}}}},
                           {"required", Json::array({"fields", "changes"})},
                           {"additionalProperties", false}})}};
}

} // namespace

std::string openRpcDocument() {
    namespace m = contract::method;
    Json methods = Json::array();
    methods.push_back(method(m::GetParam, "The parameter record of a company and registration",
                             args::GetParam, ref("Packet")));
    methods.push_back(method(m::SetParam, "Applies a change delta to the parameter record", args::SetParam,
                             {{"type", "null"}}));
    methods.push_back(method(m::GetTipoDemo, "Statement types: one by code, or all with \"T\"",
                             args::GetTipoDemo, lookupReply()));
    methods.push_back(method(m::GetLivroMag, "Every magnetic book", args::GetLivroMag, lookupReply()));
    methods.push_back(
        method(m::GetVfLivroMag, "One magnetic book by code", args::GetVfLivroMag, lookupReply()));
    methods.push_back(method(m::GetRegistro, "One window of the declaration lines of a run",
                             args::GetRegistro, registroReply()));

    Json errors = Json::object();
    for (const ErrorCode& error : Errors) {
        errors[error.name] = {{"code", error.code}, {"message", error.message}};
    }
    const Json document{
        {"openrpc", "1.2.6"},
        {"info",
         {{"title", contract::ServerObject},
          {"version", "1.0.0"},
          {"description",
           "JSON-RPC 2.0 over HTTP POST to /rpc/" + std::string(contract::ServerObject) +
               ". Arguments by position; a by-reference argument is sent as {\"$byref\": VALUE} "
               "and its final value comes back in result.byref."}}},
        {"methods", methods},
        {"components", {{"schemas", schemas()}, {"errors", errors}}}};
    return document.dump();
}

} // namespace dimesc::server
