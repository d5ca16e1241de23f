#pragma once
// The reference application server in one object: the database, the output directory, and the JSON-RPC
// endpoint serving "Fis06200.rdmDimeSC". Tests and benchmarks start it in-process on port 0.

#include <memory>
#include <string>

#include "server/methods/dime_object.h"
#include "server/server_config.h"

namespace dimesc::net {
class RpcServer;
}

namespace dimesc::server {

class CredentialCheck;

// Once the database holds a user, every request must carry the credentials of one (HTTP Basic).
class ReferenceServer {
  public:
    explicit ReferenceServer(ServerConfig config);
    ~ReferenceServer();
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;

    // Checks the database, binds and serves in background threads; returns the port (0 = any free one).
    int start(const std::string& host = "127.0.0.1", int port = 0);
    void stop();

    RdmDimeSC& object() { return object_; }

  private:
    ServerConfig config_;
    BudgetShares shares_;
    DatabaseSource source_;
    RdmDimeSC object_;
    std::shared_ptr<CredentialCheck> credentials_;
    std::unique_ptr<net::RpcServer> rpc_;
};

// Refuses a file that is not a database of this server, naming the way to create one.
void checkDatabase(const std::string& dbPath);
// Refuses a folder that does not exist or cannot be written, naming it.
void checkOutputDir(const std::string& outputDir);

} // namespace dimesc::server
