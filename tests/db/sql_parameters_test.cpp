/*
 * Checks how named parameters are found in SQL text: parameterNames must give distinct names in
 * order of first appearance, while scanParameters must give each occurrence, repeats included,
 * with its position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/sql_parameters.h"

namespace dimesc::db {
namespace {

struct ScanCase {
    std::string sql;
    std::vector<std::string> names;
};

// gtest prints the parameter of a failing case through this operator, so the report shows the SQL
// text.
std::ostream& operator<<(std::ostream& out, const ScanCase& c) {
    return out << c.sql;
}

class ParameterNamesTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ParameterNamesTest, FindsOnlyRealParameters) {
    EXPECT_EQ(parameterNames(GetParam().sql), GetParam().names);
}

// Names match without regard to case, so :p_a adds nothing after :P_A. An unclosed quote hides the
// rest of the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParameterNamesTest,
    ::testing::Values(ScanCase{"WHERE (CDIMPOSTONFE = :P_IMPOSTO OR :P_TIMPOSTO = 'T')",
                               {"P_IMPOSTO", "P_TIMPOSTO"}},
                      ScanCase{"WHERE A = :P_A OR B = :p_a OR C = :P_B", {"P_A", "P_B"}},
                      ScanCase{"WHERE A = ':P_X' AND B = 'it''s :P_Y' AND C = :P_Z", {"P_Z"}},
                      ScanCase{"SELECT \"A:P_X\", `B:P_Y` FROM T WHERE C = :P_Z", {"P_Z"}},
                      ScanCase{"SELECT A -- :P_X\nFROM T /* :P_Y\n */ WHERE B = :P_Z", {"P_Z"}},
                      ScanCase{"WHERE A = $1::text AND B = :P_Z", {"P_Z"}},
                      ScanCase{"WHERE A = :1 AND B = : AND C = ':P_OPEN", {}}));

TEST(ScanParametersTest, GivesEveryOccurrenceWithItsPlace) {
    const std::string sql = "A = :P_A OR :P_A = 'T'";
    const std::vector<SqlParameter> found = scanParameters(sql);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(sql.substr(found[0].offset, found[0].length), ":P_A");
    EXPECT_EQ(sql.substr(found[1].offset, found[1].length), ":P_A");
    // "A = :P_A OR " is 12 characters long, and the offset points at the colon.
    EXPECT_EQ(found[1].offset, 12u);
}

} // namespace
} // namespace dimesc::db
