#pragma once
// The JSON-RPC 2.0 envelope: requests, replies, and batches of them.

#include "platform/codec/wire_error.h"
#include "platform/codec/wire_text.h"
#include "platform/data/variant.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dimesc::net {

class ArrivingText; // arriving_text.h

// One argument of a call: a value, passed by value or by reference.
struct Arg {
    data::Variant value;
    bool byRef = false;
    static Arg val(data::Variant v) { return {std::move(v), false}; }
    static Arg ref(data::Variant v) { return {std::move(v), true}; }
};

// Request ids are numbers or strings; null when a request's id cannot be read.
using RequestId = data::Variant;

struct Request {
    RequestId id;
    std::string method;
    std::vector<Arg> params;
    bool notification = false; // sent without an id: nothing is answered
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

// A request read as far as its framing: the params are checked to be JSON and counted, but no value is
// built, so that a call can be refused for its argument count before it costs memory.
struct RequestFrame {
    RequestId id;
    bool notification = true;
    std::string method;
    std::string_view body;
    std::string_view params; // the text of the params array; empty when there is none
    std::size_t paramCount = 0;
};
// Raises EWireError (Syntax or Shape); frame.id holds the id when it was read before the fault.
void decodeRequestFrame(std::string_view body, RequestFrame& frame);
// Raises EWireError (Value) for a value that is not one of the wire's.
std::vector<Arg> decodeParams(const RequestFrame& frame);

// A body whose first character is '[' is a batch. Its elements, each as its own text; raises EWireError
// (Syntax) for a batch that is not JSON, and (Shape) for one of more than `maxCount` elements.
bool isBatch(std::string_view body);
std::vector<std::string_view> splitBatch(std::string_view body, std::size_t maxCount);
// The replies of a batch as one array.
WireText encodeBatch(const std::vector<WireText>& replies);

WireText encodeResultText(const RequestId& id, const data::Variant& value,
                          const std::vector<data::Variant>& byref);
std::string encodeResult(const RequestId& id, const data::Variant& value,
                         const std::vector<data::Variant>& byref);
// A result that is a JSON document of its own (encoded), not a value of the wire.
WireText encodeDocumentResult(const RequestId& id, const data::Variant& document);
std::string encodeError(const RequestId& id, int code, const std::string& message);
Response decodeResponse(std::string_view body);
// The same, over a body still arriving: parses what has come and waits at its end for the rest.
Response decodeResponse(ArrivingText& body);

} // namespace dimesc::net
