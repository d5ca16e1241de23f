#include "platform/codec/rpc_envelope.h"

#include "platform/codec/json_text.h"
#include "platform/codec/value_codec.h"

#include <cstdint>
#include <utility>

namespace dimesc::net {

using data::Variant;
using Fault = EWireError::Fault;

namespace {

RequestId readId(json::Reader& in) {
    const char c = in.peek();
    if (c == '{' || c == '[') {
        in.fail(Fault::Shape, "id deve ser um número, um texto ou null");
    }
    RequestId id = ValueReader(in).value();
    if (id.kind() == Variant::Kind::Boolean) {
        in.fail(Fault::Shape, "id deve ser um número, um texto ou null");
    }
    return id;
}

void readVersion(json::Reader& in) {
    if (in.peek() != '"' || in.string() != "2.0") {
        in.fail(Fault::Shape, "jsonrpc deve ser \"2.0\"");
    }
}

void appendVersion(std::string& out) {
    out += "{\"jsonrpc\":\"2.0\"";
}

void appendHeader(std::string& out, const RequestId& id) {
    appendVersion(out);
    out += ",\"id\":";
    ValueWriter(out).value(id);
}

} // namespace

// ---- requests ----

std::string encodeRequest(const Request& request) {
    std::size_t size = 64 + request.method.size();
    for (const Arg& arg : request.params) {
        size += estimateSize(arg.value) + 12;
    }
    std::string out;
    out.reserve(size);
    if (request.notification) {
        appendVersion(out);
    } else {
        appendHeader(out, request.id);
    }
    ValueWriter writer(out);
    out += ",\"method\":";
    writer.json().string(request.method);
    out += ",\"params\":[";
    for (std::size_t i = 0; i < request.params.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        if (request.params[i].byRef) {
            out += "{\"$byref\":";
            writer.value(request.params[i].value);
            out += '}';
        } else {
            writer.value(request.params[i].value);
        }
    }
    out += "]}";
    return out;
}

void decodeRequestFrame(std::string_view body, RequestFrame& frame) {
    json::Reader in(body);
    if (in.peek() != '{') {
        in.fail(Fault::Shape, "a requisição deve ser um objeto");
    }
    frame.body = body;
    bool hasVersion = false;
    bool hasMethod = false;
    bool byName = false;
    json::MemberOnce once(in, Fault::Shape, "na requisição");
    in.object([&](const std::string& key) {
        once(key);
        if (key == "jsonrpc") {
            readVersion(in);
            hasVersion = true;
        } else if (key == "id") {
            frame.id = readId(in);
            frame.notification = false;
        } else if (key == "method") {
            if (in.peek() != '"') {
                in.fail(Fault::Shape, "method deve ser um texto");
            }
            frame.method = in.string();
            hasMethod = true;
        } else if (key == "params") {
            // Parameters by name are a request of the protocol that this server does not take: the
            // whole request is read first, so the refusal carries its id.
            if (in.peek() == '{') {
                byName = true;
                in.skip();
                return;
            }
            if (in.peek() != '[') {
                in.fail(Fault::Shape, "params deve ser um array");
            }
            // Counted and checked as JSON only; the values are built once the count is known to fit.
            const char* start = in.position();
            in.array([&] {
                in.skip();
                ++frame.paramCount;
            });
            frame.params = std::string_view(start, static_cast<std::size_t>(in.current() - start));
        } else {
            in.skip();
        }
    });
    in.expectEnd();
    if (!hasVersion) {
        in.fail(Fault::Shape, "requisição sem jsonrpc \"2.0\"");
    }
    if (!hasMethod) {
        in.fail(Fault::Shape, "requisição sem method");
    }
    if (byName) {
        in.fail(Fault::Value, "params por nome não são aceitos: envie um array, na ordem dos argumentos");
    }
}

std::vector<Arg> decodeParams(const RequestFrame& frame) {
    std::vector<Arg> params;
    if (frame.params.empty()) {
        return params;
    }
    params.reserve(frame.paramCount);
    json::Reader in(frame.body, frame.params);
    ValueReader values(in);
    in.array([&] {
        bool byRef = false;
        Variant value = values.value(&byRef);
        params.push_back({std::move(value), byRef});
    });
    return params;
}

void decodeRequest(std::string_view body, Request& out) {
    RequestFrame frame;
    try {
        decodeRequestFrame(body, frame);
    } catch (const EWireError&) {
        out.id = std::move(frame.id);
        throw;
    }
    out.id = std::move(frame.id);
    out.notification = frame.notification;
    out.method = std::move(frame.method);
    out.params = decodeParams(frame);
}

// ---- batches ----

bool isBatch(std::string_view body) {
    const auto first = body.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && body[first] == '[';
}

std::vector<std::string_view> splitBatch(std::string_view body, std::size_t maxCount) {
    std::vector<std::string_view> elements;
    json::Reader in(body);
    in.array([&] {
        if (elements.size() == maxCount) {
            in.fail(Fault::Shape, "lote com mais de " + std::to_string(maxCount) + " requisições");
        }
        const char* start = in.position();
        in.skip();
        elements.emplace_back(start, static_cast<std::size_t>(in.current() - start));
    });
    in.expectEnd();
    return elements;
}

WireText encodeBatch(const std::vector<WireText>& replies) {
    WireText batch;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        batch.append(i == 0 ? "[" : ",");
        batch.append(replies[i]);
    }
    batch.append("]");
    return batch;
}

// ---- responses ----

WireText encodeResultText(const RequestId& id, const Variant& value, const std::vector<Variant>& byref) {
    WireText pieces;
    std::string out;
    ValueWriter writer(out, pieces);
    appendHeader(out, id);
    out += ",\"result\":{\"value\":";
    writer.value(value);
    if (!byref.empty()) {
        out += ",\"byref\":";
        writer.array(byref);
    }
    out += "}}";
    pieces.append(std::move(out));
    return pieces;
}

std::string encodeResult(const RequestId& id, const Variant& value, const std::vector<Variant>& byref) {
    return encodeResultText(id, value, byref).str();
}

WireText encodeDocumentResult(const RequestId& id, const Variant& document) {
    WireText pieces;
    std::string out;
    appendHeader(out, id);
    out += ",\"result\":";
    pieces.append(std::move(out));
    pieces.share(document);
    pieces.append("}");
    return pieces;
}

std::string encodeError(const RequestId& id, int code, const std::string& message) {
    std::string out;
    appendHeader(out, id);
    json::Writer writer(out);
    out += ",\"error\":{\"code\":";
    writer.integer(code);
    out += ",\"message\":";
    writer.string(message);
    out += "}}";
    return out;
}

namespace {

Response readResponse(json::Reader& in) {
    Response response;
    ValueReader values(in);
    if (in.peek() != '{') {
        in.fail(Fault::Shape, "a resposta deve ser um objeto");
    }
    bool hasVersion = false;
    bool hasId = false;
    bool hasResult = false;
    bool hasError = false;
    json::MemberOnce once(in, Fault::Shape, "na resposta");
    in.object([&](const std::string& key) {
        once(key);
        if (key == "jsonrpc") {
            readVersion(in);
            hasVersion = true;
        } else if (key == "id") {
            response.id = readId(in);
            hasId = true;
        } else if (key == "result") {
            bool hasValue = false;
            if (in.peek() != '{') {
                in.fail(Fault::Shape, "result deve ser um objeto");
            }
            json::MemberOnce onceInResult(in, Fault::Shape, "em result");
            in.object([&](const std::string& member) {
                onceInResult(member);
                if (member == "value") {
                    response.value = values.value();
                    hasValue = true;
                } else if (member == "byref") {
                    if (in.peek() != '[') {
                        in.fail(Fault::Shape, "byref deve ser um array");
                    }
                    in.array([&] { response.byref.push_back(values.value()); });
                } else {
                    in.skip();
                }
            });
            if (!hasValue) {
                in.fail(Fault::Shape, "result sem value");
            }
            hasResult = true;
        } else if (key == "error") {
            bool hasCode = false;
            bool hasMessage = false;
            if (in.peek() != '{') {
                in.fail(Fault::Shape, "error deve ser um objeto");
            }
            json::MemberOnce onceInError(in, Fault::Shape, "em error");
            in.object([&](const std::string& member) {
                onceInError(member);
                if (member == "code") {
                    const std::int64_t code = values.integer("code");
                    if (code < INT32_MIN || code > INT32_MAX) {
                        in.fail(Fault::Shape, "code fora do intervalo");
                    }
                    response.errorCode = static_cast<int>(code);
                    hasCode = true;
                } else if (member == "message") {
                    response.errorMessage = values.text("message");
                    hasMessage = true;
                } else {
                    in.skip();
                }
            });
            if (!hasCode || !hasMessage) {
                in.fail(Fault::Shape, "error sem code ou message");
            }
            hasError = true;
        } else {
            in.skip();
        }
    });
    in.expectEnd();
    if (!hasVersion || !hasId) {
        in.fail(Fault::Shape, "resposta sem jsonrpc \"2.0\" ou sem id");
    }
    if (hasResult == hasError) {
        in.fail(Fault::Shape, "a resposta deve ter result ou error, e só um deles");
    }
    response.isError = hasError;
    return response;
}

} // namespace

Response decodeResponse(std::string_view body) {
    json::Reader in(body);
    return readResponse(in);
}

Response decodeResponse(ArrivingText& body) {
    json::Reader in(body);
    return readResponse(in);
}

} // namespace dimesc::net
