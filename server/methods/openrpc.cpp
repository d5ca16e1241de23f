/*
 * Assembles the OpenRPC description as one JsonDocument tree and returns it as text. Small helpers
 * build schema fragments, method() combines them into one entry per call, and openRpcDocument()
 * sets the entries beside the shared components. The same argument specs drive both the parameter
 * list and the by-reference part of the result. Links are plain strings: a name given to ref()
 * must be a key in schemas(), so a rename has to be made on both sides.
 */
#include "server/methods/openrpc.h"

#include <span>
#include <string_view>

#include "contracts/rdm_dime_sc.h"
#include "platform/codec/wire_error.h"
#include "server/methods/json_document.h"

namespace dimesc::server {

namespace {

using Json = JsonDocument;
namespace args = contract::args;
namespace registro = contract::registro;

// The name is taken as given: Row yields the link #/components/schemas/Row.
Json ref(std::string_view schema) {
    return Json::object({{"$ref", "#/components/schemas/" + std::string(schema)}});
}

Json typed(std::string_view type) {
    return Json::object({{"type", type}});
}

// The schema of a value of each kind, as the wire writes it.
Json valueSchema(args::Type type) {
    switch (type) {
    case args::Type::String:
        return typed("string");
    case args::Type::Double:
        return typed("number");
    case args::Type::Date:
        return ref("Date");
    case args::Type::Delta:
        return ref("Delta");
    }
    // An empty schema, which accepts any value, for a type outside the cases above.
    return Json::object();
}

// An object of the given members, all required, nothing else.
Json closedObject(std::string_view title, Json::Object properties, Json::Array required) {
    Json schema = Json::object({{"title", title}, {"type", "object"}});
    schema["properties"] = Json(std::move(properties));
    // These are property names, so each entry must repeat a key of properties exactly.
    schema["required"] = Json::array(std::move(required));
    // Without this, JSON Schema would let unknown members through.
    schema["additionalProperties"] = false;
    return schema;
}

// A by-reference argument travels wrapped: {"$byref": VALUE}.
Json byRefSchema(std::string_view name, Json inner) {
    // The argument name only forms the title: a name X gives XByRef, around an object whose
    // single, required member is $byref.
    return closedObject(std::string(name) + "ByRef", {{"$byref", std::move(inner)}}, {"$byref"});
}

Json param(const args::Spec& spec) {
    Json value = valueSchema(spec.type);
    return Json::object({{"name", spec.name},
                         {"required", true},
                         {"schema", spec.byRef ? byRefSchema(spec.name, std::move(value)) : std::move(value)},
                         {"x-position", spec.position},
                         {"x-byref", spec.byRef}});
}

// A fixed-length array of the given items.
Json tuple(std::string_view title, Json::Array items) {
    // Taken before items is moved from, since the moved-from vector no longer gives a count to
    // rely on.
    const std::size_t count = items.size();
    Json schema = Json::object({{"title", title}, {"type", "array"}});
    // An array under items is matched position by position, so two schemas with both bounds at 2
    // describe exactly a pair.
    schema["items"] = Json::array(std::move(items));
    schema["minItems"] = count;
    schema["maxItems"] = count;
    return schema;
}

// Every reply is {"value": VALUE, "byref": [...]}: the final values of the by-reference arguments, in
// argument order, when there are any.
Json resultSchema(std::string_view method, Json value, std::span<const args::Spec> specs) {
    Json::Object properties{{"value", std::move(value)}};
    Json::Array byRef;
    // By-reference schemas are gathered unwrapped and in spec order, because the reply holds plain
    // values without the $byref wrapper used for arguments. One by-value spec followed by two
    // by-reference ones gives a tuple of two.
    for (const args::Spec& spec : specs) {
        if (spec.byRef) {
            byRef.push_back(valueSchema(spec.type));
        }
    }
    // A method with no by-reference argument gets no byref property at all, rather than a tuple of
    // length 0.
    if (!byRef.empty()) {
        properties.emplace_back("byref", tuple(std::string(method) + "ByRefValues", std::move(byRef)));
    }
    Json schema = Json::object({{"title", std::string(method) + "Result"}, {"type", "object"}});
    schema["properties"] = Json(std::move(properties));
    schema["required"] = Json::array({"value"});
    return schema;
}

// [ "OK", packet ] or [ "ERRO", message ].
Json lookupReply(std::string_view method) {
    // The constant in first position tells the two alternatives apart, so a reply matches at most
    // one of them, as oneOf demands.
    return Json::object(
        {{"title", std::string(method) + "Value"},
         {"oneOf", Json::array({tuple(std::string(method) + "Found",
                                      {Json::object({{"type", "string"}, {"const", contract::ReplyOk}}),
                                       ref("Packet")}),
                                tuple(std::string(method) + "Failed",
                                      {Json::object({{"type", "string"}, {"const", contract::ReplyError}}),
                                       typed("string")})})}});
}

Json described(std::string_view type, std::string_view description) {
    return Json::object({{"type", type}, {"description", description}});
}

// The five values of a declaration page.
Json registroReply() {
    // The tuple is positional, so this order must agree with the reply the server fills: status,
    // packet or null, directory, more-pages flag, continuation.
    return tuple("GetRegistroValue",
                 {Json::object({{"type", "string"},
                                {"enum", Json::array({registro::StatusOk, registro::StatusParam,
                                                      registro::StatusMapaBloq})}}),
                  Json::object({{"oneOf", Json::array({ref("Packet"), typed("null")})}}),
                  described("string", "output directory on the server"),
                  described("string", "\"S\" when more pages follow"),
                  described("string", "continuation of the run")});
}

struct ErrorCode {
    const char* name;
    int code;
    const char* message;
};

// One table feeds both ends of the error links: method() turns each name into a $ref and
// openRpcDocument() uses it as the component key. A new row therefore reaches the methods and the
// components together. Names must stay distinct, since a repeated one would overwrite the earlier
// component.
constexpr ErrorCode Errors[] = {
    {"ParseError", net::rpc_code::ParseError, "The body is not JSON"},
    {"InvalidRequest", net::rpc_code::InvalidRequest, "Not a JSON-RPC 2.0 request"},
    {"MethodNotFound", net::rpc_code::MethodNotFound, "Unknown object or method"},
    {"InvalidParams", net::rpc_code::InvalidParams,
     "Wrong argument count, kind or value, or arguments by name"},
    {"ApplicationFailure", net::rpc_code::ApplicationFailure, "The call failed; the message says why"},
    {"AccessDenied", net::rpc_code::AccessDenied, "The user may not see the company named"},
};

Json method(std::string_view name, std::string_view summary, std::span<const args::Spec> specs, Json value) {
    // Created as an array and not left null, since push() throws on a null document; a method
    // without arguments then gets [] here.
    Json params = Json::array();
    for (const args::Spec& spec : specs) {
        params.push(param(spec));
    }
    Json errors = Json::array();
    for (const ErrorCode& error : Errors) {
        errors.push(Json::object({{"$ref", std::string("#/components/errors/") + error.name}}));
    }
    return Json::object({{"name", name},
                         {"summary", summary},
                         {"paramStructure", "by-position"},
                         {"params", std::move(params)},
                         {"result", Json::object({{"name", std::string(name) + "Result"},
                                                  {"schema", resultSchema(name, std::move(value), specs)}})},
                         {"errors", std::move(errors)}});
}

// Each key is a name that ref() can point at. Nested uses go through ref() and not through the
// local schemas, so Field and Row are written out once although both Packet and Delta use them.
Json schemas() {
    // size is described but not required, so a field may come with name and type alone.
    const Json field = closedObject(
        "Field",
        {{"name", typed("string")},
         {"type", Json::object({{"type", "string"},
                                {"enum", Json::array({"string", "integer", "double", "boolean", "date"})}})},
         {"size", Json::object({{"type", "integer"}, {"minimum", 0}})}},
        {"name", "type"});
    // A row's values are texts, or null for a value that is not there.
    const Json row =
        Json::object({{"title", "Row"},
                      {"type", "array"},
                      {"items", Json::object({{"oneOf", Json::array({typed("string"), typed("null")})}})}});
    // Unlike in tuple(), items is a single schema applied to each element, and the length is open,
    // zero included.
    const auto list = [](Json items) {
        return Json::object({{"type", "array"}, {"items", std::move(items)}});
    };
    // Only op is required, because an insert needs no old row and a delete no new one.
    const Json change = closedObject(
        "Change",
        {{"op", Json::object({{"type", "string"}, {"enum", Json::array({"insert", "modify", "delete"})}})},
         {"old", ref("Row")},
         {"new", ref("Row")}},
        {"op"});
    Json::Object all;
    // Dates travel wrapped, as in {"$date": "2024-01-31"}, which keeps them distinct from plain
    // strings.
    all.emplace_back("Date",
                     closedObject("Date",
                                  {{"$date", Json::object({{"type", "string"},
                                                           {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"}})}},
                                  {"$date"}));
    all.emplace_back("Field", field);
    all.emplace_back("Row", row);
    // Two closed objects, one inside the other: the outer holds only $packet, and the body must
    // carry both fields and rows, even when there are no rows.
    all.emplace_back(
        "Packet",
        closedObject("Packet",
                     {{"$packet", closedObject("PacketBody",
                                               {{"fields", list(ref("Field"))}, {"rows", list(ref("Row"))}},
                                               {"fields", "rows"})}},
                     {"$packet"}));
    all.emplace_back("Change", change);
    all.emplace_back("Delta", closedObject("Delta",
                                           {{"$delta", closedObject("DeltaBody",
                                                                    {{"fields", list(ref("Field"))},
                                                                     {"changes", list(ref("Change"))}},
                                                                    {"fields", "changes"})}},
                                           {"$delta"}));
    return Json(std::move(all));
}

} // namespace

// The tree is built anew at each call. Each push must pair a method name with the specs of that
// same method, and the lookups repeat the name because it also forms their schema titles.
std::string openRpcDocument() {
    namespace m = contract::method;
    Json methods = Json::array();
    methods.push(method(m::GetParam, "The parameter record of a company and registration", args::GetParam,
                        ref("Packet")));
    methods.push(
        method(m::SetParam, "Applies a change delta to the parameter record", args::SetParam, typed("null")));
    methods.push(method(m::GetTipoDemo, "Statement types: one by code, or all with \"T\"", args::GetTipoDemo,
                        lookupReply(m::GetTipoDemo)));
    methods.push(
        method(m::GetLivroMag, "Every magnetic book", args::GetLivroMag, lookupReply(m::GetLivroMag)));
    methods.push(method(m::GetVfLivroMag, "One magnetic book by code", args::GetVfLivroMag,
                        lookupReply(m::GetVfLivroMag)));
    methods.push(method(m::GetRegistro, "One window of the declaration lines of a run", args::GetRegistro,
                        registroReply()));

    Json errors = Json::object();
    for (const ErrorCode& error : Errors) {
        errors[error.name] = Json::object({{"code", error.code}, {"message", error.message}});
    }
    // Shared by the description text and the server URL, so that both name the same path.
    const std::string endpoint = "/rpc/" + std::string(contract::ServerObject);
    Json document = Json::object(
        {{"openrpc", "1.2.6"},
         {"info",
          Json::object({{"title", contract::ServerObject},
                        {"version", DIMESC_VERSION},
                        {"description", "JSON-RPC 2.0 over HTTP POST to " + endpoint +
                                            ". Arguments by position; a by-reference argument is sent "
                                            "as {\"$byref\": VALUE} and its final value comes back in "
                                            "result.byref."}})},
         {"servers", Json::array({Json::object(
                         {{"name", "dimesc-server"},
                          {"url", "http://127.0.0.1:8211" + endpoint},
                          {"summary", "The reference server as installed (its --listen address)"}})})},
         {"methods", std::move(methods)},
         {"components", Json::object({{"schemas", schemas()}, {"errors", std::move(errors)}})}});
    return document.text();
}

} // namespace dimesc::server
