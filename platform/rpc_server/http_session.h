#pragma once
// One connection: its TLS handshake, its requests read within their deadlines, each call's
// credentials and work handed to the threads meant for them, and its replies.

#include "platform/rpc_server/http_core.h"

#include <boost/asio/ip/tcp.hpp>

namespace dimesc::net {

// Where a connection comes from, as the socket tells it.
struct PeerOf {
    std::string peer;     // "ADDR:PORT", for logs
    std::string address;  // "ADDR", for the throttle and the per-address bounds
    bool trusted = false; // a trusted proxy: it may name the client
};

// Starts serving an accepted connection; the session keeps itself alive until it closes.
void startSession(HttpCore& core, boost::asio::ip::tcp::socket socket, PeerOf from);

} // namespace dimesc::net
