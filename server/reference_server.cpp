#include "server/reference_server.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/net/rpc_server.h"
#include "server/schema.h"
#include "server/storage.h"

namespace dimesc::server {

void checkDatabase(const std::string& dbPath) {
    std::unique_ptr<Database> db;
    try {
        db = std::make_unique<Database>(dbPath);
    } catch (const StorageError& e) {
        // Only a file that is not there is one to create; any other failure says itself what to fix.
        std::error_code error;
        if (engineOf(dbPath) == Engine::Sqlite && !std::filesystem::exists(dbPath, error)) {
            throw std::runtime_error(std::string(e.what()) + "; create it with: dimesc-server init-db --db " +
                                     dbPath);
        }
        throw std::runtime_error(e.what());
    }
    checkSchema(*db);
}

ReferenceServer::ReferenceServer(std::string dbPath, const std::string& outputDir, StagingLimits staging)
    : dbPath_(std::move(dbPath)), object_(dbPath_, outputDir, staging) {}

ReferenceServer::~ReferenceServer() {
    stop();
}

int ReferenceServer::start(const std::string& host, int port) {
    if (rpc_) {
        throw std::logic_error("server already started");
    }
    checkDatabase(dbPath_);
    auto rpc = std::make_unique<net::RpcServer>();
    object_.registerWith(*rpc);
    const int bound = rpc->listen(host, port);
    rpc->start();
    rpc_ = std::move(rpc);
    return bound;
}

void ReferenceServer::stop() {
    if (rpc_) {
        rpc_->stop();
        rpc_.reset();
    }
}

} // namespace dimesc::server
