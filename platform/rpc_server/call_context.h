#pragma once
// What the server knows of one call beyond its body: who made it, and what became of it, for the log.

#include <string>
#include <vector>

namespace dimesc::net {

struct CallContext {
    std::string user; // authenticated user; empty when the server has no users
    std::string peer; // client address "ADDR:PORT", for logs
    // Filled by RpcServer::handle for the transport's log line:
    std::vector<std::string> methods; // method names called (several for a batch)
    std::string outcome;              // "ok" or "error CODE" (the first error of a batch)
};

} // namespace dimesc::net
