#pragma once
// The storage engines a case runs on, for value-parameterised tests: one set of cases, each run on
// SQLite and on PostgreSQL, named after the engine.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "server/storage/storage.h"

namespace dimesc::server {

inline std::string engineLabel(Engine engine) {
    return engine == Engine::Postgres ? "PostgreSQL" : "SQLite";
}

// How GoogleTest shows the parameter in a failure.
inline void PrintTo(Engine engine, std::ostream* out) {
    *out << engineLabel(engine);
}

} // namespace dimesc::server

namespace dimesc::testing {

inline auto allEngines() {
    return ::testing::Values(server::Engine::Sqlite, server::Engine::Postgres);
}

inline std::string engineName(const ::testing::TestParamInfo<server::Engine>& info) {
    return server::engineLabel(info.param);
}

} // namespace dimesc::testing
