#pragma once
// The audit trail: every export run and every parameter change, with who, when, which company and
// registration, and what was done. A parameter change names the fields, never their values.

#include <optional>
#include <string>
#include <vector>

#include "server/storage/storage.h"

namespace dimesc::server {

namespace audit_kind {
inline constexpr const char* Export = "export";
inline constexpr const char* Param = "param";
} // namespace audit_kind

struct AuditEntry {
    std::string time; // local, YYYY-MM-DDTHH:MM:SS
    std::string user; // empty when the server has no users
    std::string empresa;
    std::string inscricao;
    std::string kind; // audit_kind
    std::string detail;
};

// AUDITORIA, when missing.
void createAuditTable(Database& db);

// Records one act at the present local time; entry.time is ignored.
void recordAudit(Database& db, const AuditEntry& entry);

struct AuditFilter {
    std::optional<std::string> empresa;
    std::optional<std::string> since; // YYYY-MM-DD, local
};

// In the order the acts happened.
std::vector<AuditEntry> readAudit(Database& db, const AuditFilter& filter);

// One tab-separated line: time, user ("-" when none), company, registration, kind, detail.
std::string auditLine(const AuditEntry& entry);

} // namespace dimesc::server
