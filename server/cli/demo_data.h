#pragma once
// The data sets init-db can load: a small, believable demo and a large declaration for benchmarks. Every
// loader may run again on the same database.

#include <cstdint>
#include <string>

#include "server/storage/storage.h"

namespace dimesc::server {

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
