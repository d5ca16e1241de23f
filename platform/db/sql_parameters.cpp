/*
 * Finds `:NAME` parameters in one left-to-right pass over the SQL text. At each position the scan
 * either jumps past a quoted run, a comment or a cast, records a parameter, or moves on one
 * character. The name functions build on that scan and keep the first spelling of each name.
 */
#include "platform/db/sql_parameters.h"

#include <algorithm>
#include <cctype>

#include "platform/data/variant.h"

namespace dimesc::db {

namespace {

bool isNameStart(char c) {
    // The cast is needed because isalpha is undefined for negative values, which a plain char can
    // hold in accented text.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Position just past a quoted run opened at `pos`; a doubled quote stays inside the run.
std::size_t skipQuoted(const std::string& sql, std::size_t pos) {
    const char quote = sql[pos];
    std::size_t i = pos + 1;
    while (i < sql.size()) {
        if (sql[i] == quote) {
            // In 'it''s' the doubled quote is stepped over as a pair, so the run ends at the last
            // quote. An unclosed run extends to the end of the text.
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return sql.size();
}

std::size_t skipLineComment(const std::string& sql, std::size_t pos) {
    const std::size_t end = sql.find('\n', pos);
    return end == std::string::npos ? sql.size() : end + 1;
}

std::size_t skipBlockComment(const std::string& sql, std::size_t pos) {
    const std::size_t end = sql.find("*/", pos + 2);
    return end == std::string::npos ? sql.size() : end + 2;
}

bool startsWith(const std::string& sql, std::size_t pos, const char* two) {
    return pos + 1 < sql.size() && sql[pos] == two[0] && sql[pos + 1] == two[1];
}

} // namespace

std::vector<SqlParameter> scanParameters(const std::string& sql) {
    std::vector<SqlParameter> found;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            i = skipQuoted(sql, i);
        } else if (startsWith(sql, i, "--")) {
            i = skipLineComment(sql, i);
        } else if (startsWith(sql, i, "/*")) {
            i = skipBlockComment(sql, i);
        } else if (startsWith(sql, i, "::")) {
            // Both colons are consumed at once; otherwise the second colon of `x::text` would
            // start a parameter named text.
            i += 2;
        } else if (c == ':' && i + 1 < sql.size() && isNameStart(sql[i + 1])) {
            std::size_t end = i + 1;
            while (end < sql.size() && isNameChar(sql[end])) {
                ++end;
            }
            // For "a = :P_ID" the colon is at 4 and end is 9, giving the name P_ID, offset 4 and
            // length 5.
            found.push_back({sql.substr(i + 1, end - i - 1), i, end - i});
            i = end;
        } else {
            ++i;
        }
    }
    return found;
}

std::vector<std::string> parameterNames(const std::string& sql) {
    std::vector<std::string> names;
    addParameterNames(sql, names);
    return names;
}

void addParameterNames(const std::string& sql, std::vector<std::string>& names) {
    for (const SqlParameter& parameter : scanParameters(sql)) {
        const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return data::sameName(name, parameter.name);
        });
        if (!known) {
            names.push_back(parameter.name);
        }
    }
}

} // namespace dimesc::db
