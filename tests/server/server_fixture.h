#pragma once
// A demo database in a fresh folder, the reference server on a free loopback port, and a client
// connection to it, as the module makes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "contracts/rdm_dime_sc.h"
#include "platform/net/net_connection.h"
#include "server/cli/demo_data.h"
#include "server/reference_server.h"
#include "server/storage/schema.h"
#include "server/storage/storage.h"
#include "tests/support/engines.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_dir.h"

namespace dimesc::server::testing {

using dimesc::testing::TempDir;

// GetRegistro's arguments from their values in argument order, the by-reference ones marked.
inline std::vector<net::Arg> registroArguments(const std::vector<data::Variant>& values) {
    namespace registro = contract::registro;
    std::vector<net::Arg> args;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool byRef = std::find(registro::ByRefArgs.begin(), registro::ByRefArgs.end(),
                                     static_cast<int>(i)) != registro::ByRefArgs.end();
        args.push_back({values[i], byRef});
    }
    return args;
}

inline std::vector<std::string> column(const data::DataPacket& packet, const std::string& field) {
    const int index = packet.fieldIndex(field);
    if (index < 0) {
        throw std::runtime_error("packet without field " + field);
    }
    std::vector<std::string> values;
    for (const data::Row& row : packet.rows) {
        values.push_back(row[static_cast<std::size_t>(index)].value_or("<null>"));
    }
    return values;
}

using dimesc::testing::allEngines;
using dimesc::testing::engineName;

// A database of the engine's kind, empty: a file in dir, or a fresh database in the test cluster.
class EngineDatabase {
  public:
    EngineDatabase(Engine engine, const TempDir& dir) {
        if (engine == Engine::Postgres) {
            pg_.emplace();
            path_ = pg_->uri();
        } else {
            path_ = (dir / "dimesc.db").string();
        }
    }
    const std::string& path() const { return path_; }

  private:
    std::optional<dimesc::testing::PgDatabase> pg_;
    std::string path_;
};

class ServerTest : public ::testing::TestWithParam<Engine> {
  protected:
    // The engine of a parameterised case; a fixture whose cases are not parameterised names its own.
    virtual Engine engine() const { return GetParam(); }

    void SetUp() override {
        database.emplace(engine(), dir);
        dbPath = database->path();
        outputDir = (dir / "out").string();
        std::filesystem::create_directories(outputDir);
        Database db(dbPath, Database::Mode::Create);
        createSchema(db);
        loadDemoData(db);
    }

    void TearDown() override {
        connections.clear();
        if (server) {
            server->stop();
        }
    }

    ReferenceServer& startServer(const std::string& outDir, StagingLimits staging = {}) {
        config.dbPath = dbPath;
        config.outputDir = outDir;
        config.staging = staging;
        config.transport = transport;
        server = std::make_unique<ReferenceServer>(config);
        port = server->start("127.0.0.1", 0);
        return *server;
    }

    ReferenceServer& startServer() { return startServer(outputDir); }

    // A new connection of the module's kind to the running server.
    net::TNetConnection& connect() {
        auto connection = std::make_unique<net::TNetConnection>("netTeste");
        connection->setServerName(std::string(contract::ServerObject));
        connection->setHost("127.0.0.1");
        connection->setPort(port);
        connection->Open();
        connections.push_back(std::move(connection));
        return *connections.back();
    }

    data::Variant call(const std::string& method, std::vector<net::Arg>& args) {
        if (connections.empty()) {
            connect();
        }
        return connections.front()->AppServer().call(method, args);
    }

    data::Variant call(const std::string& method, std::vector<net::Arg>&& args) { return call(method, args); }

    // The error a failing call raises; fails the test when the call succeeds.
    static net::ERemoteError errorOf(const std::function<void()>& callThatFails) {
        try {
            callThatFails();
        } catch (const net::ERemoteError& e) {
            return e;
        }
        ADD_FAILURE() << "the call succeeded";
        return net::ERemoteError(0, "");
    }

    TempDir dir;
    std::optional<EngineDatabase> database;
    std::string dbPath;
    std::string outputDir;
    int port = 0;
    std::unique_ptr<ReferenceServer> server;
    TransportSettings transport; // set before startServer()
    ServerConfig config;         // the other settings, set before startServer()
    std::vector<std::unique_ptr<net::TNetConnection>> connections;
};

} // namespace dimesc::server::testing
