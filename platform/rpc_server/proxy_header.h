#pragma once
// The PROXY protocol header (versions 1 and 2) that a trusted proxy sends before a connection's own
// bytes, naming the client it carries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dimesc::net {

struct ProxyHeader {
    enum class State { Incomplete, Invalid, Done };
    State state = State::Incomplete;
    std::size_t need = 0;      // Incomplete: bytes wanted in all before parsing again
    std::size_t length = 0;    // Done: bytes of the header
    std::string clientAddress; // Done: "" when the proxy names none (LOCAL, UNKNOWN)
    std::uint16_t clientPort = 0;
};

// Reads the header from the start of `bytes`; the bytes after it belong to the connection.
ProxyHeader parseProxyHeader(std::string_view bytes);

} // namespace dimesc::net
