#pragma once
// The reference server's settings, built once by main (or a test) and handed down: each layer gets its
// own part, and the memory budget is split into its shares in one place (splitMemoryBudget).

#include <cstddef>
#include <string>

#include "platform/rpc_server/http_server.h"
#include "server/staging/staging_store.h"
#include "server/storage/storage.h"

namespace dimesc::server {

// How the server meets its clients: deadlines and limits of the HTTP side, TLS, and the request log.
struct TransportSettings {
    net::HttpLimits limits;
    net::HttpTls tls;         // both files set: HTTPS only
    net::HttpServer::Log log; // none: no request log
    net::HttpProxies proxies; // none trusted: the peer is the client
};

struct ServerConfig {
    std::string dbPath;
    std::string outputDir; // empty: none, GetRegistro answers "PARAM"
    std::size_t memoryBudgetBytes = std::size_t{1024} << 20;
    StorageSettings storage;
    StagingLimits staging;
    // Its body allowance is set from the memory budget when the server starts.
    TransportSettings transport;
};

// The defaults, for a database and an output directory.
inline ServerConfig defaultConfig(std::string dbPath, std::string outputDir) {
    ServerConfig config;
    config.dbPath = std::move(dbPath);
    config.outputDir = std::move(outputDir);
    return config;
}

} // namespace dimesc::server
