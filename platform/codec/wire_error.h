#pragma once
// The errors of the wire: the JSON-RPC codes, and the exception for bad input on the wire.

#include <stdexcept>
#include <string>

namespace dimesc::net {

// JSON-RPC error codes.
namespace rpc_code {
inline constexpr int ParseError = -32700;
inline constexpr int InvalidRequest = -32600;
inline constexpr int MethodNotFound = -32601;
inline constexpr int InvalidParams = -32602;
inline constexpr int ApplicationFailure = -32000;
inline constexpr int AccessDenied = -32001; // the user may not see the company named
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

} // namespace dimesc::net
