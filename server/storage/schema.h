#pragma once
// The tables of the reference server and the data sets it can be loaded with: a small, believable demo
// and a large declaration for benchmarks. Every loader may run again on the same file.

#include <cstdint>
#include <string>

#include "server/storage/storage.h"

namespace dimesc::server {

// The schema carries a version; a database made before versions existed is version 1.
constexpr int CurrentSchemaVersion = 2;

// 0: none of the server's tables are there.
int schemaVersion(Database& db);

struct SchemaUpgrade {
    int from = 0;
    int to = 0;
};

// Creates the current schema, or upgrades an older one step by step, each step in a transaction of its
// own (a failed step leaves the database at the version before it). A newer schema is refused.
SchemaUpgrade createSchema(Database& db);
// Refuses a database without this server's tables, at another version than this server's (saying what
// to do), or with tables of the same names that are not its own.
void checkSchema(Database& db);
void loadDemoData(Database& db);

// Who and when the large declaration belongs to, for the caller that exports it: the whole year, every
// month's map locked.
struct LargeDeclaration {
    static constexpr int Year = 2020;
    static constexpr int Months = 12;
    std::string imposto = "01";
    std::string empresa = "90";
    std::string inscricao = "259000001";
};

// Replaces the movements of the large company so that its declaration for the year has `lines` lines
// in all (header and totals included) of about `lineWidth` characters.
LargeDeclaration loadLargeDeclaration(Database& db, std::int64_t lines, int lineWidth);

} // namespace dimesc::server
