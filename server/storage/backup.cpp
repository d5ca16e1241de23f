/*
 * Refuses anything but a SQLite database, then copies it through a temporary file that takes the
 * final name only once complete. A guard object owns the cleanup of that file, so a throw at any
 * step after its creation removes it. Failures reach the caller as std::runtime_error carrying a
 * Portuguese message.
 */
#include "server/storage/backup.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/sql/sqlite.h"
#include "server/storage/storage.h"

namespace dimesc::server {

namespace {

sql::SqliteHandle open(const std::string& path, int flags) {
    try {
        return sql::openSqlite(path, flags);
    } catch (const sql::SqlError& e) {
        throw std::runtime_error("não foi possível abrir '" + path + "': " + e.engineText());
    }
}

// Removes the partial copy unless the backup went through.
class PartialCopy {
  public:
    explicit PartialCopy(std::filesystem::path path) : path_(std::move(path)) {}
    ~PartialCopy() {
        if (!kept_) {
            // The error_code overload keeps the destructor from throwing, which would end the
            // process during unwinding; a file never created is no error.
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    PartialCopy(const PartialCopy&) = delete;
    PartialCopy& operator=(const PartialCopy&) = delete;
    void keep() { kept_ = true; }

  private:
    std::filesystem::path path_;
    bool kept_ = false;
};

void copyPages(sqlite3* from, sqlite3* to, const std::string& database) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr) {
        // A failed init leaves its error on the destination connection, hence `to`.
        throw std::runtime_error("cópia de '" + database + "' não iniciada: " + sqlite3_errmsg(to));
    }
    // All pages in one step: a writer meanwhile would restart a copy made in small steps.
    int status = SQLITE_OK;
    do {
        status = sqlite3_backup_step(backup, -1);
        if (status == SQLITE_BUSY || status == SQLITE_LOCKED) {
            sqlite3_sleep(50);
        }
    } while (status == SQLITE_OK || status == SQLITE_BUSY || status == SQLITE_LOCKED);
    // Runs before the status check so that the backup object is released on failure too.
    sqlite3_backup_finish(backup);
    if (status != SQLITE_DONE) {
        throw std::runtime_error("cópia de '" + database + "' interrompida: " + sqlite3_errstr(status));
    }
}

} // namespace

void backupSqlite(const std::string& database, const std::string& file) {
    if (engineOf(database) != Engine::Sqlite) {
        throw std::runtime_error("backup copia bancos SQLite; um banco PostgreSQL se copia com pg_dump");
    }
    const sql::SqliteHandle from = open(database, SQLITE_OPEN_READONLY);
    const std::filesystem::path target(file);
    // Appended to the full name, so `a.db` gives `a.db.parcial` in the same folder and the rename
    // stays within one filesystem.
    const std::filesystem::path partial = target.string() + ".parcial";
    PartialCopy guard(partial);
    {
        // The inner scope closes the copy before it is renamed.
        const sql::SqliteHandle to = open(partial.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        copyPages(from.get(), to.get(), database);
    }
    std::filesystem::rename(partial, target);
    // Comes after the rename, so a rename that throws still has the partial file removed.
    guard.keep();
}

} // namespace dimesc::server
