#pragma once
// The host's settings file (INI): where the application server listens, which database the lookups
// read, and which module to load.
//
//     [AppServer]            [Database]            [Host]
//     Host=127.0.0.1         Driver=sqlite         Module=libdimesc.so
//     Port=8211              Path=dimesc.db        OutputDir=   (the declaration's folder, else the server's)
//     Tls=0                  (1: HTTPS, the server's certificate checked against CaFile, else the system's)
//     CaFile=
//     Timeout=60             (seconds a call may wait without a byte from the server)
//     User=                  (password: $DIMESC_PASSWORD, else asked)
//     Compression=auto       (zstd: large replies compressed; auto: when the server is not local; none)

#include <filesystem>
#include <optional>
#include <string>

#include "platform/net/net_connection.h"

namespace dimesc::host {

struct HostConfig {
    std::string appServerHost = "127.0.0.1";
    int appServerPort = 8211;
    bool appServerTls = false;
    std::string appServerCaFile;
    int appServerTimeout = 60;
    std::string appServerUser; // empty: the server asks for no credentials
    net::Compression appServerCompression = net::Compression::Auto;
    std::string databaseDriver = "sqlite";
    std::string databasePath = "dimesc.db";
    std::string databaseConnection; // postgresql: a libpq connection string or URI
    // What the database module opens: the file for SQLite, the connection for PostgreSQL.
    const std::string& databaseTarget() const {
        return databaseDriver == "postgresql" ? databaseConnection : databasePath;
    }
    std::string module = "libdimesc.so";
    // The folder the declaration is written to instead of the one the server names: the server's
    // share mounted at another path on this workstation. Empty: the server's folder.
    std::string outputDir;
    std::string file = "dimesc.ini"; // the settings file these came from, for messages that name it
};

// Which settings file to read: the one given on the command line, else the one named by
// $DIMESC_CONFIG, else dimesc.ini in the current directory.
struct ConfigChoice {
    std::filesystem::path file;
    bool explicitlyNamed = false; // a named file must exist; the default one may be missing
};
ConfigChoice chooseConfigFile(const std::optional<std::string>& commandLineFile,
                              const char* environmentValue);

// Reads the file over the defaults; values it lacks keep their defaults. Raises UsageError for a
// named file that is missing, a line that is no INI, a section or key the host does not know (naming
// the keys there are), a port that is no port, a Tls that is not 0 or 1, a Timeout that is not a whole
// number of seconds (1 to 86400), or a Compression that is not auto, zstd or none.
HostConfig readHostConfig(const ConfigChoice& choice);

} // namespace dimesc::host
