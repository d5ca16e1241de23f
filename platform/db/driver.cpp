/*
 * Turns a driver name into an open database behind the Driver interface. openDriver builds the
 * SQLite driver directly; for PostgreSQL it goes through postgresqlEntry, which loads a separate
 * library at first use and keeps its entry function for later calls. Failures found here are
 * raised as EDBEngineError, with the opening text that cannotOpen builds.
 */
#include "platform/db/driver.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/db/db_error.h"
#include "platform/db/postgresql_driver.h"
#include "platform/db/sqlite_driver.h"

namespace dimesc::db {

namespace {

std::string cannotOpen(const std::string& path, const std::string& why) {
    return "Não foi possível abrir o banco de dados '" + path + "': " + why;
}

// The PostgreSQL driver's library lies beside the library this code is in.
std::filesystem::path postgresqlLibrary() {
    // With this code in /opt/app/libhost.so the result is /opt/app/libdimesc_postgresql.so; when
    // the loader cannot tell, the bare name leaves the search to dlopen.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&openDriver), &info) == 0 || info.dli_fname == nullptr) {
        return PostgresqlLibraryName;
    }
    return std::filesystem::path(info.dli_fname).parent_path() / PostgresqlLibraryName;
}

// Loaded once, the first time a connection names it, and kept: its drivers may outlive any caller.
OpenPostgresqlDriver postgresqlEntry(const std::string& path) {
    // If the lambda throws, the static stays uninitialised, so the next call tries the load again.
    static const OpenPostgresqlDriver entry = [&path] {
        const std::filesystem::path file = postgresqlLibrary();
        // RTLD_NOW makes unresolved symbols fail here and not in some later call.
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) {
            const char* reason = dlerror();
            throw EDBEngineError(cannotOpen(path, "o driver 'postgresql' (" + file.string() +
                                                      ") não pôde ser carregado: " +
                                                      (reason != nullptr ? reason : "motivo desconhecido")),
                                 "");
        }
        auto found = reinterpret_cast<OpenPostgresqlDriver>(dlsym(handle, PostgresqlEntryName));
        if (found == nullptr) {
            throw EDBEngineError(cannotOpen(path, "'" + file.string() + "' não é o driver 'postgresql'."),
                                 "");
        }
        return found;
    }();
    return entry;
}

} // namespace

std::unique_ptr<Driver> openDriver(const std::string& driverName, const std::string& path) {
    if (driverName == "sqlite") {
        return std::make_unique<SqliteDriver>(path);
    }
    if (driverName == "postgresql") {
        // The entry returns a raw pointer that the caller owns, so it is wrapped at once.
        return std::unique_ptr<Driver>(postgresqlEntry(path)(path));
    }
    throw EDBEngineError(cannotOpen(path, "o driver '" + driverName + "' não é suportado."), "");
}

} // namespace dimesc::db
