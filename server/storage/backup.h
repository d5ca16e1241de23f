#pragma once
// A copy of the server's SQLite database taken while the server may be writing to it.

#include <string>

namespace dimesc::server {

// Copies `database` into `file` page by page (SQLite's online backup), so that the copy is one
// consistent state even while other connections write. `file` is written whole or not at all: the copy
// is made beside it and renamed. A PostgreSQL URI is refused, naming pg_dump.
void backupSqlite(const std::string& database, const std::string& file);

} // namespace dimesc::server
