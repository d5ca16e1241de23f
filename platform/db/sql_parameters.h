#pragma once
// The named parameters (`:P_NAME`) of an SQL text, found the way a database's own parser would find
// them: nothing inside quotes or comments counts, and a PostgreSQL cast (`::text`) is no parameter.

#include <cstddef>
#include <string>
#include <vector>

namespace dimesc::db {

struct SqlParameter {
    std::string name;       // without the colon, as written
    std::size_t offset = 0; // of the colon in the text
    std::size_t length = 0; // of the colon and the name
};

// Every occurrence, in text order.
std::vector<SqlParameter> scanParameters(const std::string& sql);

// The distinct names, in order of first appearance; names compare without regard to case.
std::vector<std::string> parameterNames(const std::string& sql);
// Adds to `names` those names of `sql` that it does not hold yet.
void addParameterNames(const std::string& sql, std::vector<std::string>& names);

} // namespace dimesc::db
