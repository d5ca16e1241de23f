#pragma once
// The tables of the reference server.

#include "server/storage/storage.h"

namespace dimesc::server {

void createSchema(Database& db);
// Refuses a database without this server's tables, or with tables of the same names that are not its own.
void checkSchema(Database& db);

} // namespace dimesc::server
