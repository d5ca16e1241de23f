// The JSON-RPC envelope from any text, as the server reads a body (a batch split into its requests,
// each framed, then its arguments built) and as the client reads a reply. Faults are EWireError only.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/codec/codec.h"

namespace net = dimesc::net;

namespace {

void serverReads(std::string_view body) {
    net::RequestFrame frame;
    net::decodeRequestFrame(body, frame);
    const std::vector<net::Arg> args = net::decodeParams(frame);
    if (args.size() != frame.paramCount) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        if (net::isBatch(text)) {
            for (const std::string_view request : net::splitBatch(text, 100)) {
                try {
                    serverReads(request);
                } catch (const net::EWireError&) {
                }
            }
        } else {
            serverReads(text);
        }
    } catch (const net::EWireError&) {
    }
    try {
        net::decodeResponse(text);
    } catch (const net::EWireError&) {
    }
    return 0;
}
