/*
 * Runs the lookup queries against real SQLite and PostgreSQL databases and checks rows, fields,
 * parameters, dialect texts and error messages. The fixture gives each test a filled database and
 * a module opened on it; a test then declares a query, binds it to that module, sets parameters
 * and opens it. Table-driven suites cross their cases with both engines, while the remaining tests
 * take the engine as their only parameter. Errors are expected when the query opens, and the tests
 * of failed opens also check that it stays inactive.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lookup_database.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"

namespace dimesc::db {
namespace {

using test_support::column;
using test_support::Engine;
using test_support::LookupDatabase;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

using Declare = std::function<void(TADOIBQuery&)>;
// A parameter's value; nullopt clears it (the database null).
using ParamValues = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Every case runs on each engine: the screens' statements must give the same rows and errors on both.
const auto Engines = ::testing::Values(Engine::Sqlite, Engine::Postgresql);

// The engine comes from a virtual function because the suites carry it differently: as the whole
// test parameter, or as the first element of a tuple.
class LookupQueryBase : public ::testing::Test {
  protected:
    virtual Engine engine() const = 0;

    void SetUp() override {
        // The tables exist before the module connects. As the database is new for each test, rows
        // that one test inserts cannot reach another.
        database = std::make_unique<LookupDatabase>(engine());
        database->create();
        module.open(database->driver(), database->target());
    }

    // Close, set the parameters, open: the way every check and pick list runs its query.
    void reopen(TADOIBQuery& query, const ParamValues& values) {
        // A parameter missing from values keeps what it had, so a caller switching between one
        // code and the full list has to pass both the code and its 'T' switch.
        query.Close();
        for (const auto& [name, value] : values) {
            if (value) {
                query.ParamByName(name).setAsString(*value);
            } else {
                // Clearing differs from setting "": a null makes the comparison in the statement
                // unknown, whereas "" is an ordinary text that is compared.
                query.ParamByName(name).Clear();
            }
        }
        query.Open();
    }

    // The fixture owns the query, so the reference lasts until the next call, which destroys the
    // earlier query, or until the test ends.
    TADOIBQuery& declared(const std::string& name, const Declare& declare) {
        owned = std::make_unique<TADOIBQuery>(name);
        declare(*owned);
        owned->bind(module);
        return *owned;
    }

    // Members are destroyed in reverse order: first the query, then the module it is bound to, and
    // last the database that the module had open.
    std::unique_ptr<LookupDatabase> database;
    TdtmDBGeral module;
    std::unique_ptr<TADOIBQuery> owned;
};

class LookupQueryTest : public LookupQueryBase, public ::testing::WithParamInterface<Engine> {
    Engine engine() const override { return GetParam(); }
};

// The suffix of each test name is the engine as its operator<< prints it, sqlite or postgresql;
// both fit GoogleTest's rule of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, LookupQueryTest, Engines, ::testing::PrintToStringParamName());

// A table of cases, each run on every engine.
template <typename Case>
class EngineCaseTest : public LookupQueryBase,
                       public ::testing::WithParamInterface<std::tuple<Engine, Case>> {
  protected:
    // GetParam belongs to a base that depends on Case, so the compiler finds it only through
    // this->.
    Engine engine() const override { return std::get<0>(this->GetParam()); }
    const Case& testCase() const { return std::get<1>(this->GetParam()); }
};

// One run of a query: the name it is created with, its declaration, the parameters to set, the
// field to read and that field's values in row order.
struct LookupCase {
    std::string query;
    Declare declare;
    ParamValues params;
    std::string field;
    std::vector<std::string> expected;
};

// GoogleTest uses this to describe a case, for example "qryImposto 4" for the one expecting four
// codes.
std::ostream& operator<<(std::ostream& out, const LookupCase& c) {
    return out << c.query << " " << c.expected.size();
}

class ListAllTest : public EngineCaseTest<LookupCase> {};

// The switch is 'T' and the code null, so the code comparison can match nothing and the rows come
// from the switch alone.
TEST_P(ListAllTest, ListsEveryRowInTheStatementsOrder) {
    const LookupCase& c = testCase();
    TADOIBQuery& q = declared(c.query, c.declare);
    reopen(q, c.params);
    if (c.query == "qryInscrMunicip") { // no ordering clause: the database's order
        EXPECT_THAT(column(q, c.field), UnorderedElementsAreArray(c.expected));
    } else {
        EXPECT_EQ(column(q, c.field), c.expected);
    }
}

// Combine pairs two engines with five cases, giving ten tests. For company 01 the stored order
// 255, 100 must come back as 100, 255, and 300 must be absent because it belongs to company 02.
INSTANTIATE_TEST_SUITE_P(
    ScreenQueries, ListAllTest,
    ::testing::Combine(
        Engines, ::testing::Values(
                     LookupCase{"qryImposto",
                                test_support::declareImposto,
                                {{"P_TIMPOSTO", "T"}, {"P_IMPOSTO", std::nullopt}},
                                "CDIMPOSTONFE",
                                {"01", "02", "03", "04"}},
                     LookupCase{"qryEmpresa",
                                test_support::declareEmpresa,
                                {{"P_TEMPRESA", "T"}, {"P_EMPRESA", std::nullopt}},
                                "CDEMPRESA",
                                {"01", "02"}},
                     LookupCase{"qryInscrEstad",
                                test_support::declareInscrEstad,
                                {{"P_EMPRESA", "01"}, {"P_INSCESTA", std::nullopt}, {"P_TINSCESTA", "T"}},
                                "CDINSCESTA",
                                {"100", "255"}},
                     LookupCase{"qryInscrMunicip",
                                test_support::declareInscrMunicip,
                                {{"P_EMPRESA", "01"}, {"P_INSCMUNI", std::nullopt}, {"P_TINSCMUNI", "T"}},
                                "CDINSCMUNI",
                                {"M1", "M2"}},
                     // The company on the screen confines the registration lists, even an empty one.
                     LookupCase{"qryInscrEstad",
                                test_support::declareInscrEstad,
                                {{"P_EMPRESA", ""}, {"P_INSCESTA", std::nullopt}, {"P_TINSCESTA", "T"}},
                                "CDINSCESTA",
                                {}})));

class OneCodeTest : public EngineCaseTest<LookupCase> {};

// The switch is null, so only an equal code matches. An empty expected list means that opening
// succeeds with no rows, not that it fails.
TEST_P(OneCodeTest, FindsThatCodeOnly) {
    const LookupCase& c = testCase();
    TADOIBQuery& q = declared(c.query, c.declare);
    reopen(q, c.params);
    EXPECT_EQ(q.IsEmpty(), c.expected.empty());
    EXPECT_EQ(column(q, c.field), c.expected);
}

// Besides unknown codes, some cases use a code that exists under another company: 255 belongs to
// 01 and is asked for with 02, and M9 belongs to 02 and is asked for with 01. Neither may be
// found.
INSTANTIATE_TEST_SUITE_P(
    ScreenQueries, OneCodeTest,
    ::testing::Combine(
        Engines, ::testing::Values(
                     LookupCase{"qryImposto",
                                test_support::declareImposto,
                                {{"P_IMPOSTO", "02"}, {"P_TIMPOSTO", std::nullopt}},
                                "CDIMPOSTONFE",
                                {"02"}},
                     LookupCase{"qryImposto",
                                test_support::declareImposto,
                                {{"P_IMPOSTO", "05"}, {"P_TIMPOSTO", std::nullopt}},
                                "CDIMPOSTONFE",
                                {}},
                     LookupCase{"qryEmpresa",
                                test_support::declareEmpresa,
                                {{"P_EMPRESA", "01"}, {"P_TEMPRESA", std::nullopt}},
                                "NMEMPRESA",
                                {"Alfa d'Oeste"}},
                     // Codes are text: an unadjusted code is another code.
                     LookupCase{"qryEmpresa",
                                test_support::declareEmpresa,
                                {{"P_EMPRESA", "1"}, {"P_TEMPRESA", std::nullopt}},
                                "CDEMPRESA",
                                {}},
                     LookupCase{"qryInscrEstad",
                                test_support::declareInscrEstad,
                                {{"P_EMPRESA", "01"}, {"P_TINSCESTA", std::nullopt}, {"P_INSCESTA", "255"}},
                                "NRINSJURIEST",
                                {"12.345.678/0001-90"}},
                     LookupCase{"qryInscrEstad",
                                test_support::declareInscrEstad,
                                {{"P_EMPRESA", "02"}, {"P_TINSCESTA", std::nullopt}, {"P_INSCESTA", "255"}},
                                "CDINSCESTA",
                                {}},
                     LookupCase{"qryInscrEstad",
                                test_support::declareInscrEstad,
                                {{"P_EMPRESA", ""}, {"P_TINSCESTA", std::nullopt}, {"P_INSCESTA", "255"}},
                                "CDINSCESTA",
                                {}},
                     LookupCase{"qryInscrMunicip",
                                test_support::declareInscrMunicip,
                                {{"P_EMPRESA", "01"}, {"P_TINSCMUNI", std::nullopt}, {"P_INSCMUNI", "M1"}},
                                "CDINSCMUNI",
                                {"M1"}},
                     LookupCase{"qryInscrMunicip",
                                test_support::declareInscrMunicip,
                                {{"P_EMPRESA", "01"}, {"P_TINSCMUNI", std::nullopt}, {"P_INSCMUNI", "M9"}},
                                "CDINSCMUNI",
                                {}})));

TEST_P(LookupQueryTest, OpensOnTheFirstRowWithTheScreensFieldSettings) {
    TADOIBQuery& q = declared("qryImposto", test_support::declareImposto);
    reopen(q, {{"P_TIMPOSTO", "T"}, {"P_IMPOSTO", std::nullopt}});

    // No First() is called: opening alone has to place the cursor on record 1.
    EXPECT_EQ(q.RecNo(), 1);
    EXPECT_EQ(q.FieldByName("CDIMPOSTONFE").AsString(), "01");
    // The lower-case name must find the field as well, since lookup by name disregards case.
    EXPECT_EQ(q.FieldByName("sgimpostonfe").AsString(), "ICMS");
    EXPECT_EQ(q.FieldByName("IDORGARRECADNFE").AsString(), "E");
    const data::TField& code = q.FieldByName("CDIMPOSTONFE");
    EXPECT_EQ(code.Size(), 2);
    EXPECT_EQ(code.DisplayLabel(), "Código");
    EXPECT_TRUE(code.Visible());
    EXPECT_FALSE(q.FieldByName("IDORGARRECADNFE").Visible());
    EXPECT_EQ(q.LockType(), ltReadOnly);

    // The last row by code is 04, whose indicator is null in the table. IsNull() tells it from an
    // empty text, while AsString() gives "" for it.
    q.Last();
    EXPECT_TRUE(q.FieldByName("IDORGARRECADNFE").IsNull());
    EXPECT_EQ(q.FieldByName("IDORGARRECADNFE").AsString(), "");
}

TEST_P(LookupQueryTest, ParameterTextIsOnlyEverData) {
    // The doubled quote is SQL's way of writing one, so the stored code is the two characters 9',
    // which just fit the field's size of 2.
    database->exec("INSERT INTO EMPRESA VALUES ('9''', 'Aspas')");
    TADOIBQuery& q = declared("qryEmpresa", test_support::declareEmpresa);
    // Each text would change the result if it were pasted into the statement. Sent as a value, it
    // is compared whole with the codes and equals none; the parameter name inside the second one
    // is not replaced either.
    const std::vector<std::string> hostile = {"01' OR '1'='1", "' OR :P_TEMPRESA = 'T' --",
                                              "01'); DROP TABLE EMPRESA; --", "01 OR 1=1"};
    for (const std::string& code : hostile) {
        SCOPED_TRACE(code);
        reopen(q, {{"P_EMPRESA", code}, {"P_TEMPRESA", std::nullopt}});
        EXPECT_TRUE(q.IsEmpty());
    }

    reopen(q, {{"P_EMPRESA", "9'"}, {"P_TEMPRESA", std::nullopt}});
    EXPECT_EQ(column(q, "NMEMPRESA"), std::vector<std::string>{"Aspas"});
    // Three rows, the two from set-up and 9', show that the table still exists and lost nothing
    // after the DROP TABLE text was used as a value.
    reopen(q, {{"P_EMPRESA", std::nullopt}, {"P_TEMPRESA", "T"}});
    EXPECT_EQ(q.RecordCount(), 3);
}

TEST_P(LookupQueryTest, ParametersAreFoundInTheTextAndKeepTheirValues) {
    TADOIBQuery& q = declared("qryInscrEstad", test_support::declareInscrEstad);
    // Setting the text is enough to create the parameters, in order of appearance and null until
    // set; the query has not been opened yet.
    ASSERT_EQ(q.Params().size(), 3u);
    EXPECT_EQ(q.Params()[0]->Name(), "P_EMPRESA");
    EXPECT_TRUE(q.ParamByName("P_INSCESTA").IsNull());

    // The lower-case p_empresa reaches P_EMPRESA. The Close and Open that follow set nothing, so
    // finding 100 again shows that the values outlive the closing.
    reopen(q, {{"p_empresa", "01"}, {"P_INSCESTA", "100"}, {"P_TINSCESTA", std::nullopt}});
    q.Close();
    q.Open();
    EXPECT_EQ(column(q, "CDINSCESTA"), std::vector<std::string>{"100"});

    // A new text that still names a parameter keeps its value.
    q.setSQL({"SELECT CDEMPRESA, CDINSCESTA, NRINSJURIEST, SGESTADO FROM INSCRESTAD",
              "WHERE CDEMPRESA = :P_EMPRESA", "ORDER BY CDINSCESTA"});
    // Changing the text closes the query and drops parameters it no longer names. The four
    // declared fields stay, which is why the new text still selects their columns. P_EMPRESA is
    // still "01", so both of that company's registrations come back.
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.Params().size(), 1u);
    q.Open();
    EXPECT_EQ(column(q, "CDINSCESTA"), (std::vector<std::string>{"100", "255"}));

    try {
        q.ParamByName("P_INSCESTA");
        FAIL() << "a parameter the text no longer names";
    } catch (const data::EDatabaseError& error) {
        // The message has to name both the parameter and the query, so that a failure can be
        // traced to its statement.
        EXPECT_THAT(error.what(), HasSubstr("'P_INSCESTA'"));
        EXPECT_THAT(error.what(), HasSubstr("'qryInscrEstad'"));
    }
}

TEST_P(LookupQueryTest, DeclaredFieldMissingFromTheStatementIsAnError) {
    TADOIBQuery& q = declared("qryEmpresa", test_support::declareEmpresa);
    // Declared on top of the query's own fields, but the SELECT has no such column. The mismatch
    // surfaces in the Open at the end of reopen, not here.
    q.addField("NMFANTASIA", 40, "Fantasia");
    try {
        reopen(q, {{"P_TEMPRESA", "T"}, {"P_EMPRESA", std::nullopt}});
        FAIL() << "opened without NMFANTASIA";
    } catch (const data::EDatabaseError& error) {
        EXPECT_STREQ(error.what(),
                     "Campo 'NMFANTASIA' não encontrado no resultado da consulta 'qryEmpresa'.");
    }
    EXPECT_FALSE(q.Active());
}

TEST_P(LookupQueryTest, FieldsTakeTheirColumnsByName) {
    TADOIBQuery q("qryEmpresa");
    q.bind(module);
    // The columns come in the reverse of the declared order, behind one that is not declared.
    // Matching by position would put 'sobra' in CDEMPRESA; matching by name ignores EXTRA and
    // leaves two fields.
    q.setSQL({"SELECT 'sobra' AS EXTRA, NMEMPRESA, CDEMPRESA FROM EMPRESA ORDER BY CDEMPRESA"});
    q.addField("CDEMPRESA", 2, "Código");
    q.addField("NMEMPRESA", 40, "Nome");
    q.Open();
    EXPECT_EQ(q.FieldCount(), 2);
    EXPECT_EQ(q.FieldByName("CDEMPRESA").AsString(), "01");
    EXPECT_EQ(q.FieldByName("NMEMPRESA").AsString(), "Alfa d'Oeste");
}

TEST_P(LookupQueryTest, ValueLongerThanItsFieldIsAnErrorNotACut) {
    // The column is TEXT, so both engines store 'EM'; the limit of one character comes from the
    // declared field. 'LONGO' fits its size of 10, leaving the indicator as the only cause of the
    // error.
    database->exec("INSERT INTO IMPOSTONFE VALUES ('09', 'LONGO', 'EM')");
    TADOIBQuery& q = declared("qryImposto", test_support::declareImposto);
    try {
        reopen(q, {{"P_IMPOSTO", "09"}, {"P_TIMPOSTO", std::nullopt}});
        FAIL() << "a two-character indicator in a one-character field";
    } catch (const data::EDatabaseError& error) {
        EXPECT_THAT(error.what(), HasSubstr("'IDORGARRECADNFE'"));
    }
    EXPECT_FALSE(q.Active());
}

TEST_P(LookupQueryTest, WithoutDeclaredFieldsTheStatementsColumnsAreTheFields) {
    TADOIBQuery q("qryLivre");
    q.bind(module);
    // PostgreSQL folds the unquoted alias to lower case, yet the field has to be called CODIGO on
    // both engines.
    q.setSQL({"SELECT CDEMPRESA AS CODIGO, NMEMPRESA FROM EMPRESA ORDER BY 1"});
    q.Open();
    ASSERT_EQ(q.FieldCount(), 2);
    EXPECT_EQ(q.Fields()[0]->FieldName(), "CODIGO");
    EXPECT_EQ(column(q, "NMEMPRESA"), (std::vector<std::string>{"Alfa d'Oeste", "Beta Ltda"}));

    // Fields taken from a statement do not outlast it: two columns before, one now. The first
    // sigla is ICMS because its code is 01, although IPI was inserted first.
    q.setSQL({"SELECT SGIMPOSTONFE FROM IMPOSTONFE ORDER BY CDIMPOSTONFE"});
    q.Open();
    ASSERT_EQ(q.FieldCount(), 1);
    EXPECT_EQ(column(q, "SGIMPOSTONFE").front(), "ICMS");
}

TEST_P(LookupQueryTest, ReadOnlyQueryRefusesWrites) {
    TADOIBQuery& q = declared("qryEmpresa", test_support::declareEmpresa);
    reopen(q, {{"P_EMPRESA", "01"}, {"P_TEMPRESA", std::nullopt}});

    // The refusal comes from the ltReadOnly lock type set by the declaration. Field assignment and
    // clearing are tried directly, without a call to Edit() before them.
    EXPECT_THROW(q.FieldByName("NMEMPRESA").setAsString("Outra"), data::EDatabaseError);
    EXPECT_THROW(q.FieldByName("NMEMPRESA").Clear(), data::EDatabaseError);
    EXPECT_THROW(q.Edit(), data::EDatabaseError);
    EXPECT_THROW(q.Append(), data::EDatabaseError);
    EXPECT_THROW(q.Delete(), data::EDatabaseError);
    // Also through the base class, as a pick list or data source holds it.
    data::TDataSet& asDataSet = q;
    EXPECT_THROW(asDataSet.Edit(), data::EDatabaseError);
    EXPECT_THROW(asDataSet.Insert(), data::EDatabaseError);
    // After the refused calls the query must still be browsing the same row with its value intact,
    // so a refusal leaves no half-started edit.
    EXPECT_EQ(q.State(), data::dsBrowse);
    EXPECT_EQ(q.FieldByName("NMEMPRESA").AsString(), "Alfa d'Oeste");
}

// The lines become the statement's text; the messages are fragments to be found in the database's
// message, not the complete wording.
struct StatementErrorCase {
    std::vector<std::string> lines;
    std::string sqliteMessage;
    std::string postgresqlMessage; // the engine's own words differ; ours are the same on both
};

std::ostream& operator<<(std::ostream& out, const StatementErrorCase& c) {
    return out << c.lines.front();
}

class StatementErrorTest : public EngineCaseTest<StatementErrorCase> {};

TEST_P(StatementErrorTest, CarriesTheDatabasesMessage) {
    TADOIBQuery q("qryQuebrada");
    q.bind(module);
    q.setSQL(testCase().lines);
    // engine() picks the fragment, so a single case covers both engines even where their wording
    // differs.
    const std::string& expected =
        engine() == Engine::Sqlite ? testCase().sqliteMessage : testCase().postgresqlMessage;
    try {
        q.Open();
        FAIL() << "opened";
    } catch (const EDBEngineError& error) {
        EXPECT_THAT(error.databaseMessage(), HasSubstr(expected));
        // what() is exactly the Portuguese prefix with the query's name followed by
        // databaseMessage(), so the engine's text reaches the user unaltered.
        EXPECT_EQ(std::string(error.what()),
                  "Erro ao abrir a consulta 'qryQuebrada': " + error.databaseMessage());
    }
    EXPECT_FALSE(q.Active());
}

// PostgreSQL reports naoexiste in lower case because the name is unquoted. The two-statement and
// blank texts expect the same Portuguese words on both engines. In the ';x' case the error must
// come from the dangling +, not from a count of statements.
INSTANTIATE_TEST_SUITE_P(
    Statements, StatementErrorTest,
    ::testing::Combine(
        Engines,
        ::testing::Values(StatementErrorCase{{"SELECT CDTABELA", "FROM NAOEXISTE"},
                                             "no such table: NAOEXISTE",
                                             "relation \"naoexiste\" does not exist"},
                          StatementErrorCase{{"SELECT FROM WHERE"}, "syntax error", "syntax error"},
                          StatementErrorCase{{"SELECT CDEMPRESA FROM EMPRESA;", "DELETE FROM EMPRESA"},
                                             "mais de uma instrução",
                                             "mais de uma instrução"},
                          // A semicolon inside quoted text ends no statement.
                          StatementErrorCase{
                              {"SELECT CDEMPRESA FROM EMPRESA WHERE NMEMPRESA = ';x'", "AND 1 = 2 +"},
                              "incomplete input",
                              "syntax error"},
                          StatementErrorCase{{" ", ""}, "vazio", "vazio"})));

TEST_P(LookupQueryTest, TextOfTheOpenDatabasesDialectComesBeforeTheDefault) {
    const std::string own = database->driver();
    const std::string other = own == "sqlite" ? "postgresql" : "sqlite";
    TADOIBQuery q("qryDialeto");
    q.bind(module);
    // Neither the default text nor the other dialect's names a table that exists, so the query can
    // open only if the text for the open database is chosen.
    q.setSQL({"SELECT CDEMPRESA FROM TABELA_DE_OUTRO_BANCO"});
    q.setSQLFor(other, {"SELECT CDEMPRESA FROM OUTRA_TABELA WHERE CDEMPRESA = :P_SO_OUTRO"});
    q.setSQLFor(own, {"SELECT CDEMPRESA", "FROM EMPRESA", "WHERE CDEMPRESA = :P_SO_ESTE"});
    q.addField("CDEMPRESA", 2);

    EXPECT_EQ(module.dialect(), own);
    // The lines are joined by line breaks, with none after the last.
    EXPECT_EQ(q.statementFor(own), "SELECT CDEMPRESA\nFROM EMPRESA\nWHERE CDEMPRESA = :P_SO_ESTE");
    // The parameter occurs in this dialect's text alone, so finding it shows that parameters
    // follow the text in force.
    q.ParamByName("P_SO_ESTE").setAsString("02");
    q.Open();
    EXPECT_EQ(column(q, "CDEMPRESA"), std::vector<std::string>{"02"});

    // A dialect without a text of its own takes the default.
    q.setSQLFor(own, {});
    // The empty list above removed the dialect's text, and the default now names a real table; its
    // two rows show that it is used.
    q.setSQL({"SELECT CDEMPRESA FROM EMPRESA ORDER BY CDEMPRESA"});
    q.Open();
    EXPECT_EQ(q.RecordCount(), 2);
}

TEST_P(LookupQueryTest, QueryNeedsAnOpenDatabase) {
    // Configured but never bound, so it has no module to run on. The second half covers the other
    // case, a query bound to a module that has since been closed.
    TADOIBQuery unbound("qrySolta");
    test_support::declareEmpresa(unbound);
    EXPECT_THROW(unbound.Open(), data::EDatabaseError);

    TADOIBQuery& q = declared("qryEmpresa", test_support::declareEmpresa);
    module.close();
    try {
        q.Open();
        FAIL() << "opened on a closed database";
    } catch (const data::EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Banco de dados não está aberto.");
    }
}

// A query may reach the database through the connection alone, or through the database and
// transaction objects, without bind(). Both ways must give the same row.
TEST_P(LookupQueryTest, AnyRoleOfTheModuleLeadsToItsDatabase) {
    TADOIBQuery viaConnection("qryEmpresa");
    test_support::declareEmpresa(viaConnection);
    viaConnection.setConnection(&module.adcGeral);
    TADOIBQuery viaDatabase("qryEmpresa");
    test_support::declareEmpresa(viaDatabase);
    viaDatabase.setDatabase(&module.dtbGeral);
    viaDatabase.setTransaction(&module.ibtGeral);

    // The first query is still open when the second one opens, so the two have to work side by
    // side on the same module.
    for (TADOIBQuery* q : {&viaConnection, &viaDatabase}) {
        reopen(*q, {{"P_EMPRESA", "02"}, {"P_TEMPRESA", std::nullopt}});
        EXPECT_EQ(column(*q, "NMEMPRESA"), std::vector<std::string>{"Beta Ltda"});
    }
}

} // namespace
} // namespace dimesc::db
