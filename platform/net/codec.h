#pragma once
// The wire codec: variants to JSON and back, and the JSON-RPC 2.0 framing of requests and replies.
// One hand-written writer and one hand-written parser serve both sides; a reply page may be many
// megabytes, so both work in one pass without an intermediate document.

#include "platform/data/variant.h"

#include <initializer_list>
#include <memory>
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

// Writes a data packet into its wire form row after row, for a large packet that need not be held as
// rows first. finish() gives the text encodeValue gives for the packet of those fields and rows.
class PacketEncoder {
  public:
    explicit PacketEncoder(const std::vector<data::FieldDef>& fields, std::size_t reserveBytes = 0);

    // One text per field. Raises EWireError for a row of another width or a text that is not UTF-8;
    // the packet is then unfinished and is to be dropped.
    void addRow(std::initializer_list<std::string_view> cells);
    std::size_t rowCount() const { return rows_; }
    data::EncodedValue finish() &&;

  private:
    std::string out_;
    std::size_t width_;
    std::size_t rows_ = 0;
};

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

// A message of the wire in pieces. An encoded value is shared into it, not copied, so that a large value
// encoded once costs no copy each time it is sent.
class WireText {
  public:
    WireText() = default;
    WireText(std::string text) { append(std::move(text)); } // a text of one piece

    void append(std::string text);
    void share(const data::Variant& encoded); // an encoded value, kept alive while this text is
    std::size_t size() const { return size_; }
    const std::vector<std::string_view>& pieces() const { return pieces_; }
    // What is left of the piece that holds byte `offset` (size() > offset), from that byte on.
    std::string_view from(std::size_t offset) const;
    std::string str() const;

  private:
    std::vector<std::shared_ptr<const std::string>> owned_;
    std::vector<data::Variant> shared_;
    std::vector<std::string_view> pieces_;
    std::size_t size_ = 0;
};

WireText encodeResultText(const RequestId& id, const data::Variant& value,
                          const std::vector<data::Variant>& byref);
std::string encodeResult(const RequestId& id, const data::Variant& value,
                         const std::vector<data::Variant>& byref);
std::string encodeError(const RequestId& id, int code, const std::string& message);
Response decodeResponse(std::string_view body);

} // namespace dimesc::net
