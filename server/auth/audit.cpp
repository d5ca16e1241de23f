/*
 * Stores audit entries in the AUDITORIA table, reads them back filtered, and renders an entry as a
 * line of text. The time is kept as text whose order is also time order, so readAudit can filter
 * and sort by plain comparison. recordAudit needs the table to exist already, while readAudit
 * creates it when missing.
 */
#include "server/auth/audit.h"

#include <chrono>
#include <ctime>

#include "platform/text/utf8.h"

namespace dimesc::server {

namespace {

// Microseconds keep the acts of one second in the order they happened; a listing shows whole seconds.
std::string localTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads recording at the same moment share no
    // buffer.
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // Adding 1000000 and dropping the first digit keeps leading zeros: 42 becomes "1000042", then
    // "000042". Without the fixed width, text order would no longer match time order.
    const std::string fraction = std::to_string(1000000 + micros).substr(1);
    return std::string(text, length) + "." + fraction;
}

constexpr std::size_t SecondsLength = 19; // YYYY-MM-DDTHH:MM:SS

} // namespace

void createAuditTable(Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS AUDITORIA (DTHORA TEXT NOT NULL, NMUSUARIO TEXT NOT NULL, "
        "CDEMPRESA TEXT NOT NULL, CDINSCRICAO TEXT NOT NULL, TPACAO TEXT NOT NULL, DSDETALHE TEXT NOT NULL)");
}

void recordAudit(Database& db, const AuditEntry& entry) {
    Statement stmt(db, "INSERT INTO AUDITORIA (DTHORA, NMUSUARIO, CDEMPRESA, CDINSCRICAO, TPACAO, DSDETALHE) "
                       "VALUES (?, ?, ?, ?, ?, ?)");
    stmt.bind(1, localTimestamp()).bind(2, entry.user).bind(3, entry.empresa).bind(4, entry.inscricao);
    stmt.bind(5, entry.kind).bind(6, entry.detail);
    stmt.run();
}

std::vector<AuditEntry> readAudit(Database& db, const AuditFilter& filter) {
    createAuditTable(db);
    Statement stmt(db, "SELECT DTHORA, NMUSUARIO, CDEMPRESA, CDINSCRICAO, TPACAO, DSDETALHE FROM AUDITORIA "
                       "WHERE (CDEMPRESA = ? OR ? = 'T') AND DTHORA >= ? ORDER BY DTHORA");
    // A missing company binds 'T', which makes the OR true for each row, so the first value no
    // longer matters.
    stmt.bind(1, filter.empresa.value_or("")).bind(2, filter.empresa ? "F" : "T");
    // A bare date is a prefix of that day's timestamps and sorts before them, so the given day is
    // itself included.
    stmt.bind(3, filter.since.value_or(""));
    std::vector<AuditEntry> entries;
    while (stmt.step()) {
        // The microseconds are cut only here, after the query has sorted by them; two entries may
        // therefore show the same time and still be in order.
        entries.push_back({std::string(stmt.text(0).substr(0, SecondsLength)), std::string(stmt.text(1)),
                           std::string(stmt.text(2)), std::string(stmt.text(3)), std::string(stmt.text(4)),
                           std::string(stmt.text(5))});
    }
    return entries;
}

// Whatever a row holds, the line stays one line of six fields and sends nothing to a terminal.
std::string auditLine(const AuditEntry& entry) {
    using text::escapeControls;
    return escapeControls(entry.time) + '\t' + (entry.user.empty() ? "-" : escapeControls(entry.user)) +
           '\t' + escapeControls(entry.empresa) + '\t' + escapeControls(entry.inscricao) + '\t' +
           escapeControls(entry.kind) + '\t' + escapeControls(entry.detail);
}

} // namespace dimesc::server
