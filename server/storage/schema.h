#pragma once
// The tables of the reference server.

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

} // namespace dimesc::server
