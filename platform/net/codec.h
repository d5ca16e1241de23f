#pragma once
// The wire codec: variants to JSON and back, and the JSON-RPC 2.0 framing of requests and replies.
// One hand-written writer and one hand-written parser serve both sides; a reply page may be many
// megabytes, so both work in one pass without an intermediate document.

#include "platform/data/variant.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dimesc::net {

// JSON-RPC error codes.
namespace rpc_code {
inline constexpr int ParseError = -32700;
inline constexpr int InvalidRequest = -32600;
inline constexpr int MethodNotFound = -32601;
inline constexpr int InvalidParams = -32602;
inline constexpr int ApplicationFailure = -32000;
} // namespace rpc_code

// Bad input on the wire. The text names what is wrong and where. The fault tells the server which
// JSON-RPC error to answer with.
class EWireError : public std::runtime_error {
  public:
    enum class Fault {
        Syntax, // not JSON at all (-32700)
        Shape,  // JSON, but not a request or reply of this protocol (-32600)
        Value,  // a value that is not one of the wire's (bad date, packet, field type, ...) (-32602)
    };
    EWireError(Fault fault, const std::string& message) : std::runtime_error(message), fault_(fault) {}
    Fault fault() const { return fault_; }

  private:
    Fault fault_;
};

// One argument of a call: a value, passed by value or by reference.
struct Arg {
    data::Variant value;
    bool byRef = false;
    static Arg val(data::Variant v) { return {std::move(v), false}; }
    static Arg ref(data::Variant v) { return {std::move(v), true}; }
};

// Values. A double is always written with a fraction or an exponent; a non-finite double cannot be
// written (EWireError). An encoded value is written as its text stands: encodeValue gives that text.
// decodeValue reads exactly one value (blanks around it allowed).
std::string encodeValue(const data::Variant& value);
void appendValue(std::string& out, const data::Variant& value);
data::Variant decodeValue(std::string_view json);

// Request ids are numbers or strings; null when a request's id cannot be read.
using RequestId = data::Variant;

struct Request {
    RequestId id;
    std::string method;
    std::vector<Arg> params;
};

struct Response {
    RequestId id;
    bool isError = false;
    data::Variant value;              // result.value
    std::vector<data::Variant> byref; // result.byref, empty when absent
    int errorCode = 0;
    std::string errorMessage;
};

std::string encodeRequest(const Request& request);
// Raises EWireError. `out` is filled as parsing goes, so after a failure out.id holds the id when it
// could be read before the fault.
void decodeRequest(std::string_view body, Request& out);

std::string encodeResult(const RequestId& id, const data::Variant& value,
                         const std::vector<data::Variant>& byref);
std::string encodeError(const RequestId& id, int code, const std::string& message);
Response decodeResponse(std::string_view body);

} // namespace dimesc::net
